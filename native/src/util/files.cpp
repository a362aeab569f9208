// Files on disk: whole-file writes, and the small questions every module asks of a path.
#include "util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <string>
#include <system_error>

#include "util/text.h"

namespace hx::files {

namespace fs = std::filesystem;

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool is_regular_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

bool read_only(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  if ((st.st_mode & 0222) == 0) return true;
  return ::access(p.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
}

Result<std::string> read_file(const fs::path& p, const ReadLimits& limits) {
  // Opened without waiting (a FIFO would otherwise hold the open until a writer comes) and
  // checked on the descriptor: only a regular file is read. A device such as /dev/zero never
  // ends, and one such as /proc/kmsg (a regular file to fstat) answers "try again" for ever.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (limits.follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (errno == ELOOP && !limits.follow_links) return fail("it is a link");
    return fail(error_text(errno));
  }
  auto too_long = [&](std::uintmax_t size) {
    return fail(fmt::format("it holds {} bytes, more than the {} it may hold", size, *limits.max_bytes));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? error_text(EISDIR) : std::string(kNotRegular));
  }
  if (limits.max_bytes && static_cast<std::uintmax_t>(st.st_size) > *limits.max_bytes) {
    ::close(fd);
    return too_long(static_cast<std::uintmax_t>(st.st_size));
  }
  // The size known up front is read straight into place; a file that grows meanwhile is read
  // to its end all the same, up to the limit.
  std::string bytes;
  if (st.st_size > 0) bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  char more[65536];
  for (;;) {
    bool in_place = filled < bytes.size();
    ssize_t n = in_place ? ::read(fd, bytes.data() + filled, bytes.size() - filled) : ::read(fd, more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      // A file on disk never has to be waited for; one that does is no file to read.
      if (err == EAGAIN || err == EWOULDBLOCK) return fail(std::string(kNotRegular));
      return fail(error_text(err));
    }
    if (n == 0) break;
    if (!in_place) bytes.append(more, static_cast<std::size_t>(n));
    filled += static_cast<std::size_t>(n);
    if (limits.max_bytes && filled > *limits.max_bytes) {
      ::close(fd);
      return too_long(filled);
    }
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

Result<std::string> read_text(const fs::path& p, const ReadLimits& limits) {
  HX_TRY(std::string bytes, read_file(p, limits));
  if (!text::valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

namespace {

std::atomic<unsigned long> temp_sequence{0};

// The one name a file being written ever has besides its final one: short, so that every legal
// final name still works, and marked with the writer's process, so that a later save can tell a
// file left by a process that died from one still being written.
constexpr std::string_view kTempPrefix = ".homilux-";
constexpr std::string_view kTempSuffix = ".tmp";

std::string temp_name() {
  return fmt::format("{}{}-{}{}", kTempPrefix, static_cast<long>(::getpid()), ++temp_sequence, kTempSuffix);
}

// The process that wrote a temporary name, or 0 when the name is not one.
pid_t writer_of(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return 0;
  name.remove_prefix(kTempPrefix.size());
  long pid = 0;
  auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (err != std::errc() || end == name.data() || *end != '-' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// Removes what a writer killed between naming its file and renaming it left in `dir`.
void remove_stale_temporaries(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    pid_t pid = writer_of(e->d_name);
    if (pid == 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // that writer may still be at work
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Opens the file the new content goes to: a file without a name in `dir` where the file system
// has them (nothing is left behind when the process dies while writing), else a named one.
// `named` tells which; an unnamed file gets its name in give_name.
int open_new(const fs::path& dir, const fs::path& named_temp, mode_t mode, bool& named) {
  named = false;
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) return fd;
  // A folder that cannot be written or does not exist is the answer as it is; other errors say
  // the file system has no unnamed files.
  if (errno == ENOENT || errno == EACCES || errno == EROFS || errno == ENOTDIR || errno == ENOSPC ||
      errno == EDQUOT || errno == EPERM)
    return -1;
  named = true;
  return ::open(named_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

// Gives the finished unnamed file the temporary name, ready to be renamed over the target.
int give_name(int fd, const fs::path& named_temp) {
  if (::linkat(fd, "", AT_FDCWD, named_temp.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // Without the privilege that linking a descriptor needs, its /proc name does the same.
  std::string proc = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, named_temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

}  // namespace

namespace {

// The new content takes the name `real`, whatever is there now (a link included, which is
// replaced, not followed).
Status write_in_place_of(const fs::path& real, std::string_view bytes, std::optional<std::int64_t> modified) {
  fs::path dir = real.parent_path();
  if (dir.empty()) dir = ".";
  remove_stale_temporaries(dir);
  fs::path temp = dir / temp_name();

  // A replaced file keeps its permissions; a new one, or one taking a link's place, gets the
  // usual ones under the umask.
  mode_t mode = 0666;
  struct stat st {};
  bool existed = ::lstat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (existed) mode = st.st_mode & 07777;

  bool named = false;
  int fd = open_new(dir, temp, mode, named);
  if (fd < 0) return fail(error_text(errno));
  auto abandon = [&](int err) {
    ::close(fd);
    if (named) ::unlink(temp.c_str());
    return fail(error_text(err));
  };
  if (existed) ::fchmod(fd, mode);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (modified) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modified), 0}};
    if (::futimens(fd, times) != 0) return abandon(errno);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (!named) {
    if (int err = give_name(fd, temp); err != 0) return abandon(err);
    named = true;
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(error_text(err));
  }
  if (::rename(temp.c_str(), real.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(error_text(err));
  }
  return ok();
}

}  // namespace

Status replace_file(const fs::path& target, std::string_view bytes, std::optional<std::int64_t> modified) {
  // Write through a link to the file it names, so the link itself survives the rename.
  fs::path real = target;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) real = resolved;
  }
  return write_in_place_of(real, bytes, modified);
}

Status replace_name(const fs::path& target, std::string_view bytes) {
  return write_in_place_of(target, bytes, std::nullopt);
}

std::shared_ptr<std::mutex> lock_for(const fs::path& file) {
  static std::mutex guard;
  static std::map<fs::path, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks[file];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

}  // namespace hx::files
