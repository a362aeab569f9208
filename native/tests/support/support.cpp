/*
 * Implements the shared test helpers. Several classes are guards that change process state in
 * their constructor and put it back in their destructor: a temp folder, an environment variable,
 * the file-size limit, a tmpfs mount. call turns the router's callback answer into a value that
 * the caller waits for. StandIn forks python3 and blocks until the child prints its port on a
 * pipe. The /proc readers list processes and parse each one's stat, comm or cmdline to find this
 * test's children.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

namespace hx::test {

// A false return from create_directories means the folder already existed, so the loop draws a new
// random suffix; the pid keeps parallel test processes apart.
TempDir::TempDir(std::string_view prefix) {
  std::random_device rd;
  for (;;) {
    auto p = std::filesystem::temp_directory_path() /
             (std::string(prefix) + "-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directories(p)) {
      path_ = p;
      break;
    }
  }
}

// The error_code overload keeps the destructor from throwing when the folder is already gone or
// cannot be fully removed.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // An unset variable leaves old_ empty, so the destructor unsets it again rather than setting it
  // to an empty value.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

FileSizeCap::FileSizeCap(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &old_);
  // Only the soft limit changes and the hard limit stays as it was, so the destructor can raise
  // the soft limit back.
  rlimit capped = old_;
  capped.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &capped);
  // With SIGXFSZ ignored, a write past the cap returns EFBIG instead of killing the writer.
  old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
}

FileSizeCap::~FileSizeCap() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  std::signal(SIGXFSZ, old_signal_);
}

// The variables name folders under the temp home; config() and cache() build paths under the same
// .config and .cache names.
IsolatedHome::IsolatedHome() : dir_("homilux-home") {
  env_.emplace_back("HOME", dir_.path().string());
  env_.emplace_back("XDG_CONFIG_HOME", (dir_.path() / ".config").string());
  env_.emplace_back("XDG_CACHE_HOME", (dir_.path() / ".cache").string());
  env_.emplace_back("XDG_DATA_HOME", (dir_.path() / ".local/share").string());
}

IsolatedHome::~IsolatedHome() {
  // The variables go back in the reverse order they were set.
  while (!env_.empty()) env_.pop_back();
}

std::filesystem::path IsolatedHome::config() const {
  return dir_.path() / ".config" / std::string(kAppIdentifier);
}

std::filesystem::path IsolatedHome::cache() const {
  return dir_.path() / ".cache" / std::string(kAppIdentifier);
}

Answer call(App& app, std::string_view command, const std::string& args_json) {
  // A std::promise cannot be copied, so holding it in a shared_ptr lets the callback lambda be
  // copied while every copy sets the same promise.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  if (!route(app, command, args_json, [promise](Answer a) { promise->set_value(std::move(a)); }))
    return {false, not_found_message(command)};
  // Blocks until the callback runs, on whatever thread the route answers from; a route that never
  // calls back never returns here.
  return future.get();
}

Answer call_with(App& app, std::string_view command, const Json& args) {
  return call(app, command, json::dump(args));
}

std::filesystem::path write_file(const std::filesystem::path& p, std::string_view contents) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  // trunc replaces any earlier contents, so a shorter write leaves no tail of the old file.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return p;
}

std::string read_file(const std::filesystem::path& p) {
  // A file that cannot be opened gives an empty string, which the /proc readers meet when a
  // process ends between listing and reading.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void copy_over(const std::filesystem::path& from, const std::filesystem::path& target,
               std::chrono::system_clock::time_point modified) {
  std::filesystem::copy_file(from, target, std::filesystem::copy_options::overwrite_existing);
  // The time is set after the copy because copy_file gives the target a time of its own.
  set_modified(target, modified);
}

void set_modified(const std::filesystem::path& p, std::chrono::system_clock::time_point modified) {
  std::filesystem::last_write_time(p, std::chrono::file_clock::from_sys(modified));
}

std::filesystem::path write_script(const std::filesystem::path& p, std::string_view body) {
  write_file(p, std::string("#!/bin/sh\n") + std::string(body) + "\n");
  std::filesystem::permissions(p, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                      std::filesystem::perms::others_exec);
  return p;
}

std::unique_ptr<StandIn> StandIn::start(const std::vector<std::string>& script_and_args,
                                        std::chrono::seconds patience) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the stand-in");
  // execv does not search PATH, so the interpreter is named by absolute path.
  std::vector<std::string> owned{"/usr/bin/python3"};
  owned.insert(owned.end(), script_and_args.begin(), script_and_args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  // In the child, dup2 makes the pipe's write end its stdout; the duplicate lacks O_CLOEXEC and
  // survives exec while both original ends close. _exit skips the parent's atexit handlers and
  // destructors when exec fails.
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    throw std::runtime_error("the stand-in could not be started");
  }
  std::string line;
  // The remaining time is recomputed on each pass, so retries after EINTR and partial reads never
  // stretch the wait past the deadline.
  auto deadline = std::chrono::steady_clock::now() + patience;
  bool ended = false;
  while (line.find('\n') == std::string::npos && !ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[64];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes is end of file: every write end is closed, so the server has exited.
    if (n <= 0) ended = true;
    else line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // atoi reads only the leading digits, so "43127\n" gives 43127; output after the first line is
  // ignored.
  int port = std::atoi(line.c_str());
  if (line.find('\n') == std::string::npos || port <= 0) {
    // The child is reaped before the throw, so no zombie outlives a failed start.
    stop(pid);
    throw std::runtime_error(ended ? "the stand-in " + script_and_args.at(0) + " ended before it was ready"
                                   : "the stand-in " + script_and_args.at(0) + " was not ready in time");
  }
  return std::unique_ptr<StandIn>(new StandIn(pid, port));
}

void StandIn::stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  // A server that ignores the request is stopped for good after a while.
  for (int i = 0; i < 200; ++i) {
    // At 25 ms a try, 200 tries give the server 5 seconds to honour SIGTERM before SIGKILL.
    pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    // An error other than EINTR, such as ECHILD for a child already reaped, also ends the wait.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

StandIn::~StandIn() { stop(pid_); }

namespace {

// A process's parent and its state letter, from /proc/<pid>/stat (whose name field may hold
// spaces and parentheses, so it is read from the last ')').
bool stat_of(pid_t pid, pid_t& parent, char& state) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // For "123 (a) b) S 1 …" the last ')' is the one after the name; two characters on, the state
  // 'S' and parent 1 follow.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  std::istringstream rest(stat.substr(close + 2));
  long ppid = 0;
  rest >> state >> ppid;
  parent = static_cast<pid_t>(ppid);
  // False when either field failed to parse.
  return static_cast<bool>(rest);
}

// Every process id in /proc.
std::vector<pid_t> processes() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string id = e.path().filename().string();
    // Only all-digit names are processes; entries like "self" or "meminfo" are skipped.
    if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos)
      out.push_back(static_cast<pid_t>(std::atol(id.c_str())));
  }
  return out;
}

}  // namespace

std::vector<pid_t> children_named(pid_t parent, std::string_view name) {
  std::vector<pid_t> out;
  for (pid_t pid : processes()) {
    pid_t ppid = 0;
    char state = 0;
    // A process that vanished since the listing fails stat_of and is skipped.
    if (!stat_of(pid, ppid, state) || ppid != parent) continue;
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    // The kernel ends comm with a newline and truncates names to 15 bytes, so a longer name never
    // matches.
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) out.push_back(pid);
  }
  return out;
}

std::vector<pid_t> ffmpeg_children(std::string_view needle) {
  std::vector<pid_t> out;
  for (pid_t pid : processes()) {
    pid_t ppid = 0;
    char state = 0;
    if (!stat_of(pid, ppid, state) || ppid != ::getpid()) continue;
    // cmdline separates arguments with NUL bytes; both substring searches run over the whole
    // buffer.
    std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find(needle) != std::string::npos && cmdline.find("ffmpeg") != std::string::npos) out.push_back(pid);
  }
  return out;
}

std::size_t notes_left(const std::filesystem::path& cache) {
  std::size_t n = 0;
  std::error_code ec;
  // A missing renders folder sets ec and counts 0.
  for (std::filesystem::directory_iterator it(cache / "renders", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".note") ++n;
  return n;
}

bool running(pid_t pid) {
  pid_t parent = 0;
  char state = 0;
  // A pid with no /proc entry fails stat_of, so a reaped process also counts as not running.
  return stat_of(pid, parent, state) && state != 'Z';
}

SmallDisk::SmallDisk(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  // For 1048576 bytes the options are "size=1048576"; a failed mount leaves mounted_ false and
  // records the reason.
  if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_ = "cannot mount a small file system here (" + std::string(std::strerror(errno)) +
           "); the full-disk cases need root";
  }
}

SmallDisk::~SmallDisk() {
  // A lazy detach lets the unmount go ahead even while a file on the disk is still open; the
  // TempDir member is destroyed after this body and removes the folder.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void SmallDisk::fill(std::size_t left) {
  const std::filesystem::path filler = dir_.path() / ".filler";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // When the filler cannot be opened, the disk is left as it is.
  if (fd < 0) return;
  const std::string block(4096, 'x');
  for (;;) {
    struct statvfs st{};
    if (::statvfs(dir_.path().c_str(), &st) != 0) break;
    // f_bavail counts blocks of f_frsize bytes.
    const std::size_t free_bytes = static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
    if (free_bytes <= left) break;
    // Each write is at most 4096 bytes and never more than the excess over `left`; the loop also
    // ends when a write fails.
    const std::size_t n = std::min(block.size(), free_bytes - left);
    if (::write(fd, block.data(), n) <= 0) break;
  }
  ::close(fd);
}

}  // namespace hx::test
