#pragma once
// Per-user folders after the XDG base-directory conventions, named after the identifier.

#include <filesystem>
#include <optional>

#include "util/result.h"

namespace hx::shell {

// $XDG_CONFIG_HOME/<id> (default ~/.config/<id>): settings and downloaded models.
Result<std::filesystem::path> xdg_config_dir();
// $XDG_CACHE_HOME/<id> (default ~/.cache/<id>).
Result<std::filesystem::path> xdg_cache_dir();
// The folder that holds the running executable.
std::optional<std::filesystem::path> executable_dir();

}  // namespace hx::shell
