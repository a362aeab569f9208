#pragma once
// The per-user cache folder's layout: one folder per kind of file, one name per source path.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace hx::cache {

// The cache folder `root` (the application handle's cache_root()) joined with `name`, created
// (with any missing parents) on every call. "No cache directory available: {}",
// "Could not create {}: {}".
Result<std::filesystem::path> cache_dir(const Result<std::filesystem::path>& root, std::string_view name);
// The first 5 bytes of the SHA-256 of the path's text (invalid UTF-8 as U+FFFD), as 10
// lowercase hex digits. The text is used as written: /a/b and /a/./b differ.
std::string cache_key(const std::filesystem::path& path);

}  // namespace hx::cache
