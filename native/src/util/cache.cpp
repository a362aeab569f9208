// The per-user cache folder's layout: one folder per kind of file, one name per source path.
#include "util/cache.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "util/codec.h"
#include "util/text.h"

namespace hx::cache {

namespace fs = std::filesystem;

// A failed root passes its own message through; an existing folder is no error to
// create_directories, so only a real failure (permissions, a file in the way) stops the call.
Result<fs::path> cache_dir(const Result<fs::path>& root, std::string_view name) {
  if (!root) return fail(fmt::format("No cache directory available: {}", root.error()));
  fs::path dir = *root / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Could not create {}: {}", name, ec.message()));
  return dir;
}

std::string cache_key(const fs::path& path) {
  // Only 40 bits of the digest are kept, so two different paths share a key exactly when their
  // digests agree in those first 5 bytes.
  auto digest = codec::sha256(text::path_text(path));
  return codec::hex(digest.data(), 5);
}

std::optional<Stamp> source_stamp(const fs::path& source) {
  struct stat st {};
  // stat follows links, so a link to a regular file yields its target's time; an empty path or a
  // missing file gives none.
  if (source.empty() || ::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<Stamp>(st.st_mtim.tv_sec);
}

bool made_from(const fs::path& entry, std::optional<Stamp> stamp) {
  struct stat st {};
  if (!stamp || ::stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The zero nanoseconds are what mark_made_from writes, so only an entry stamped there can match.
  return static_cast<Stamp>(st.st_mtim.tv_sec) == *stamp && st.st_mtim.tv_nsec == 0;
}

bool mark_made_from(const fs::path& entry, Stamp stamp) {
  // UTIME_OMIT leaves the access time as it is; only the modification time is set, to the whole
  // second with no fraction.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(stamp), 0}};
  return ::utimensat(AT_FDCWD, entry.c_str(), times, 0) == 0;
}

}  // namespace hx::cache
