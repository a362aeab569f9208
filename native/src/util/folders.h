#pragma once
// Per-user folders after the XDG base-directory conventions, each named after the application
// identifier it is given.

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace hx::folders {

// $XDG_CONFIG_HOME/<name> (default ~/.config/<name>): settings and downloaded models.
Result<std::filesystem::path> xdg_config_dir(std::string_view name);
// $XDG_CACHE_HOME/<name> (default ~/.cache/<name>).
Result<std::filesystem::path> xdg_cache_dir(std::string_view name);
// The folder that holds the running executable.
std::optional<std::filesystem::path> executable_dir();

}  // namespace hx::folders
