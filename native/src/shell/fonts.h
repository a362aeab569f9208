#pragma once
// The page's font names on this platform.

#include <filesystem>
#include <string>

#include "util/result.h"

namespace hx::shell {

// The fontconfig configuration the application's processes read: the user's own one, with the
// macOS system font names of the page's font stacks bound to the Linux fonts those stacks come
// to here. `system_config` is the file it includes (the one fontconfig would read otherwise).
std::string platform_font_config(const std::filesystem::path& system_config);

// Writes that configuration into `cache_dir` (only when it is not already there as it stands)
// and points this process, and every process it starts from now on (the web view's), at it.
// Must run before anything reads fonts. Nothing changes when it fails: the fonts then resolve
// as before, only slower.
Status use_platform_font_names(const std::filesystem::path& cache_dir);

}  // namespace hx::shell
