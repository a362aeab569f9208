#include "util/cache.h"

#include <fmt/format.h>

#include <system_error>

#include "util/codec.h"
#include "util/text.h"

namespace hx::cache {

namespace fs = std::filesystem;

Result<fs::path> cache_dir(const Result<fs::path>& root, std::string_view name) {
  if (!root) return fail(fmt::format("No cache directory available: {}", root.error()));
  fs::path dir = *root / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Could not create {}: {}", name, ec.message()));
  return dir;
}

std::string cache_key(const fs::path& path) {
  auto digest = codec::sha256(text::path_text(path));
  return codec::hex(digest.data(), 5);
}

}  // namespace hx::cache
