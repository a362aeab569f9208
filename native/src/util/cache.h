#pragma once
// The per-user cache folder's layout: one folder per kind of file, one name per source path.

#include <cstdint>
#include <filesystem>
#include <optional>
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

// Which file an entry was made from. A key names only a path, and churches record every Sunday
// to the same name, so an entry carries as its own modification time the one its source had
// when the entry was made, in whole seconds since 1970, and is used only while the source still
// has it. Equal, not older: a copy that keeps an earlier time (`cp -p`, a camera's card) or
// comes from a camera whose clock runs ahead is told apart like any other, and no two clocks
// are compared. Whole seconds, because every file system keeps those exactly, wherever the
// cache and the recording live.
using Stamp = std::int64_t;

// The stamp of `source` as it stands now; none when it is no regular file.
std::optional<Stamp> source_stamp(const std::filesystem::path& source);
// Whether `entry` is a regular file that carries `stamp`; never for no stamp. An entry written
// without a stamp keeps its own write time, whose fraction of a second tells it apart.
bool made_from(const std::filesystem::path& entry, std::optional<Stamp> stamp);
// Gives `entry` the stamp of the file it was made from; false when the system refuses, which
// leaves an entry that is made again when next asked for.
bool mark_made_from(const std::filesystem::path& entry, Stamp stamp);

}  // namespace hx::cache
