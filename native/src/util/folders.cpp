// Per-user folders after the XDG base-directory conventions.
#include "util/folders.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace hx::folders {

namespace {

Result<std::filesystem::path> xdg(const char* var, const char* fallback, std::string_view name) {
  const char* v = std::getenv(var);
  // Relative values are invalid by the XDG rules and are ignored.
  if (v && *v && v[0] == '/') return std::filesystem::path(v) / std::string(name);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail(std::string("neither ") + var + " nor HOME is set");
  return std::filesystem::path(home) / fallback / std::string(name);
}

}  // namespace

Result<std::filesystem::path> xdg_config_dir(std::string_view name) {
  return xdg("XDG_CONFIG_HOME", ".config", name);
}

Result<std::filesystem::path> xdg_cache_dir(std::string_view name) { return xdg("XDG_CACHE_HOME", ".cache", name); }

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace hx::folders
