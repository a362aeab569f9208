#pragma once
// Files on disk: whole-file writes that never leave a half-written file behind, and the small
// questions every module asks of a path.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace hx::files {

// The system's text for an errno value ("No such file or directory"); safe on any thread,
// unlike std::strerror.
std::string error_text(int err);

// Whether `p` names an existing regular file (through a link counts); false for an empty path
// and on any error.
bool is_regular_file(const std::filesystem::path& p);

// Whether `p` is a file that nobody may write to: its permission bits allow no writing (as the
// super-user could write it anyway), or this process is refused. False when there is no file.
// A save never replaces such a file, though renaming a new one over it would succeed.
bool read_only(const std::filesystem::path& p);

// The refusal of read_file for anything that is not a regular file on disk.
inline constexpr std::string_view kNotRegular = "it is not a regular file";

// How much of a file read_file may take, and whether a link is followed to it.
struct ReadLimits {
  // A file longer than this is refused before a byte of it is read (a sparse file can claim a
  // terabyte it would take to hold in memory), with "it is {} bytes, more than the {} it may
  // be"; none reads any length.
  std::optional<std::uintmax_t> max_bytes;
  // When false, a link is refused instead of read ("it is a link").
  bool follow_links = true;
};

// A whole file's bytes, or the system's error text when it cannot be opened or read. Only a
// regular file is read; a FIFO, a device or a file that would have to be waited for fails with
// kNotRegular (a folder with the system's text), at once.
Result<std::string> read_file(const std::filesystem::path& p, const ReadLimits& limits = {});
// A whole file's text: read_file, failing with "stream did not contain valid UTF-8" when the
// bytes are not UTF-8.
Result<std::string> read_text(const std::filesystem::path& p, const ReadLimits& limits = {});

// Writes `bytes` to a new file beside the target and renames it over the target, so a reader
// meets either the old file or the whole new one, and a failed write keeps the old file. The new
// file has no name while it is written, so a process killed mid-save leaves nothing behind
// (where the file system cannot do that, a short temporary name that the next save in that
// folder removes); every name the file system allows works. A replaced file keeps its
// permissions; a link keeps pointing at the file it names. Fails with the system's error text.
// Given `modified` (whole seconds since 1970), the new file has that modification time from the
// moment it takes the target's place.
Status replace_file(const std::filesystem::path& target, std::string_view bytes,
                    std::optional<std::int64_t> modified = std::nullopt);

// replace_file for a name in a folder that others may have put things in (a publish pack's
// folder): the new file takes the name itself. A link found there is replaced like a file, and
// whatever it pointed at is never opened or changed.
Status replace_name(const std::filesystem::path& target, std::string_view bytes);

// One lock in this process per file that is made at length (a proxy, a downloaded model): the
// work that makes it holds the lock, so a second request for the same file waits for the first
// and then finds the file in place instead of writing the same files at the same time. A lock
// that nobody holds any more is let go.
std::shared_ptr<std::mutex> lock_for(const std::filesystem::path& file);

}  // namespace hx::files
