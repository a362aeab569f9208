#include "util/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "util/text.h"

namespace hx::files {

namespace fs = std::filesystem;

namespace {

std::string system_error(int err) { return std::error_code(err, std::generic_category()).message(); }

std::atomic<unsigned long> temp_sequence{0};

}  // namespace

Status replace_file(const fs::path& target, std::string_view bytes) {
  // Write through a link to the file it names, so the link itself survives the rename.
  fs::path real = target;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) real = resolved;
  }
  fs::path dir = real.parent_path();
  if (dir.empty()) dir = ".";
  fs::path temp = dir / fmt::format(".{}.{}-{}.tmp", text::path_text(real.filename()), static_cast<long>(::getpid()),
                                    ++temp_sequence);

  // A replaced file keeps its permissions; a new one gets the usual ones under the umask.
  mode_t mode = 0666;
  struct stat st {};
  bool existed = ::stat(real.c_str(), &st) == 0;
  if (existed) mode = st.st_mode & 07777;

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    int err = errno;
    // A folder that does not exist (or cannot be written) is the target's failure, not the
    // temporary file's.
    return fail(system_error(err));
  }
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(system_error(err));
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
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(system_error(err));
  }
  if (::rename(temp.c_str(), real.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(system_error(err));
  }
  return ok();
}

}  // namespace hx::files
