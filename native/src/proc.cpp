#include "proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <span>

#include "util/text.h"
#include "util/files.h"

extern char** environ;

namespace hx::proc {

namespace {

// A pipe whose two ends are close-on-exec, so a child started by another thread at the same
// moment never inherits it (an inherited write end would keep our reads from ever ending).
bool make_pipe(int fds[2]) {
#ifdef __APPLE__
  if (::pipe(fds) != 0) return false;
  for (int k = 0; k < 2; ++k) ::fcntl(fds[k], F_SETFD, FD_CLOEXEC);
  return true;
#else
  return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Nothing inherits our standard input: a key typed into the terminal that started us (ffmpeg
// takes "q" as "stop now and call it done") must never reach a child.
enum class In { Null, Pipe };
enum class Out { Null, Pipe };

struct Child {
  pid_t pid = -1;
  Fd in;   // write end of the child's standard input, when piped
  Fd out;  // read end of its standard output, when piped
  Fd err;  // read end of its error output, when piped
};

class Actions {
 public:
  Actions() { ok_ = posix_spawn_file_actions_init(&a_) == 0; }
  ~Actions() {
    if (ok_) posix_spawn_file_actions_destroy(&a_);
  }
  posix_spawn_file_actions_t* get() { return &a_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t a_;
  bool ok_ = false;
};

class Attr {
 public:
  Attr() { ok_ = posix_spawnattr_init(&a_) == 0; }
  ~Attr() {
    if (ok_) posix_spawnattr_destroy(&a_);
  }
  posix_spawnattr_t* get() { return &a_; }
  bool ok() const { return ok_; }

 private:
  posix_spawnattr_t a_;
  bool ok_ = false;
};

// The user's Gemini key may sit in the environment (where settings read it); no child needs it,
// and a child's environment is readable by anything running as the same user.
bool secret_variable(std::string_view entry) {
  for (std::string_view name : {"GEMINI_API_KEY=", "GOOGLE_API_KEY="})
    if (entry.starts_with(name)) return true;
  return false;
}

// Starts the program; the error value is the system's error number.
Result<Child> spawn(const std::filesystem::path& program, const std::vector<std::string>& args, In in,
                    Out out, Out err) {
  Child child;
  Fd in_read, out_write, err_write;
  auto pipe_for = [](Fd& parent_end, Fd& child_end, bool parent_reads) -> int {
    int fds[2];
    if (!make_pipe(fds)) return errno;
    parent_end.reset(parent_reads ? fds[0] : fds[1]);
    child_end.reset(parent_reads ? fds[1] : fds[0]);
    return 0;
  };
  auto failed = [](int e) { return fail(files::error_text(e)); };
  if (in == In::Pipe)
    if (int e = pipe_for(child.in, in_read, false)) return failed(e);
  if (out == Out::Pipe)
    if (int e = pipe_for(child.out, out_write, true)) return failed(e);
  if (err == Out::Pipe)
    if (int e = pipe_for(child.err, err_write, true)) return failed(e);

  Actions actions;
  Attr attr;
  if (!actions.ok() || !attr.ok()) return failed(ENOMEM);
  auto* fa = actions.get();
  int e = 0;
  auto step = [&](int r) {
    if (!e && r) e = r;
  };
  if (in == In::Pipe) step(posix_spawn_file_actions_adddup2(fa, in_read.get(), 0));
  else step(posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0));
  if (out == Out::Pipe) step(posix_spawn_file_actions_adddup2(fa, out_write.get(), 1));
  else step(posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0));
  if (err == Out::Pipe) step(posix_spawn_file_actions_adddup2(fa, err_write.get(), 2));
  else step(posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0));

  // Children get a clean signal state whatever this process has blocked or ignored, and none
  // of our descriptors beyond the three standard ones (files opened elsewhere without
  // close-on-exec included).
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  for (int fd = 0; fd <= 2; ++fd) step(posix_spawn_file_actions_addinherit_np(fa, fd));
#else
  step(posix_spawn_file_actions_addclosefrom_np(fa, 3));
#endif
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  step(posix_spawnattr_setsigmask(attr.get(), &none));
  step(posix_spawnattr_setsigdefault(attr.get(), &defaults));
  step(posix_spawnattr_setflags(attr.get(), flags));
  if (e) return failed(e);

  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.native());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e)
    if (!secret_variable(*e)) env.push_back(*e);
  env.push_back(nullptr);

  // A bare name is looked up on the search path; anything with a slash is used as given.
  const bool bare = program.native().find('/') == std::string::npos;
  int r = bare ? posix_spawnp(&child.pid, program.c_str(), fa, attr.get(), argv.data(), env.data())
               : posix_spawn(&child.pid, program.c_str(), fa, attr.get(), argv.data(), env.data());
  if (r != 0) return failed(r);
  return child;
}

// The exit code, or -1 for a child that was killed.
Result<int> wait_child(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) >= 0) break;
    if (errno != EINTR) return fail(files::error_text(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

ssize_t read_some(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Writes to a pipe with SIGPIPE held back for this thread, so a child that exits without
// reading its input gives EPIPE here instead of ending the whole application.
ssize_t write_some(int fd, const char* buf, std::size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigset_t pending_before;
  sigpending(&pending_before);
  const bool was_pending = sigismember(&pending_before, SIGPIPE);
  ssize_t r;
  do r = ::write(fd, buf, n);
  while (r < 0 && errno == EINTR);
  int saved = errno;
  if (r < 0 && saved == EPIPE && !was_pending) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return r;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One output pipe of a child, drained by pump(): each read's bytes go to `sink`.
struct Drain {
  Fd* fd;
  std::size_t chunk;  // bytes asked for per read
  std::function<void(std::string_view)> sink;
};

// Feeds `input` to the child's standard input (when it is piped) while draining its output
// pipes, all in one poll loop: a child that writes before it has read everything, or that
// blocks on one full pipe while we wait on another, can never deadlock against us. Standard
// input is closed once everything is written or the child stops reading; an output pipe is
// closed at its end. Answers 0 once every pipe is closed, or the errno of a failed poll or read.
int pump(Fd& in, std::string_view input, std::span<Drain> outputs) {
  constexpr std::size_t kMaxOutputs = 2;
  std::size_t fed = 0;
  if (in) set_nonblocking(in.get());
  std::size_t largest = 0;
  for (const auto& o : outputs) largest = std::max(largest, o.chunk);
  std::vector<char> buf(largest);
  for (;;) {
    if (in && fed == input.size()) in.reset();
    pollfd p[kMaxOutputs + 1];
    std::size_t map[kMaxOutputs + 1];
    nfds_t n = 0;
    for (std::size_t k = 0; k < outputs.size() && k < kMaxOutputs; ++k)
      if (*outputs[k].fd) {
        p[n] = {outputs[k].fd->get(), POLLIN, 0};
        map[n++] = k;
      }
    if (in) {
      p[n] = {in.get(), POLLOUT, 0};
      map[n++] = kMaxOutputs;
    }
    if (n == 0) return 0;
    if (::poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!(p[i].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP | POLLNVAL))) continue;
      if (map[i] == kMaxOutputs) {
        ssize_t w = write_some(in.get(), input.data() + fed, input.size() - fed);
        if (w > 0) fed += static_cast<std::size_t>(w);
        // The child stopped reading (closed its input or exited): nothing more to give it.
        else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) in.reset();
        continue;
      }
      Drain& o = outputs[map[i]];
      ssize_t got = read_some(o.fd->get(), buf.data(), o.chunk);
      if (got < 0) return errno;
      if (got == 0) o.fd->reset();
      else o.sink(std::string_view(buf.data(), static_cast<std::size_t>(got)));
    }
  }
}

}  // namespace

Status stream_stderr(const std::filesystem::path& program, const std::vector<std::string>& args,
                     std::string_view label, const std::function<void(std::string_view)>& on_line,
                     const StreamOptions& options) {
  auto spawned = spawn(program, args, options.stdin_text ? In::Pipe : In::Null, Out::Null, Out::Pipe);
  if (!spawned) return fail(fmt::format("Could not start {}: {}", label, spawned.error()));
  Child child = std::move(spawned).value();
  if (!child.err) {
    (void)wait_child(child.pid);
    return fail(fmt::format("{} produced no stderr", label));
  }
  if (options.on_started) options.on_started(static_cast<int>(child.pid));

  std::string pending;
  const std::string_view input = options.stdin_text ? std::string_view(*options.stdin_text) : "";

  auto take_lines = [&] {
    std::size_t from = 0;
    for (;;) {
      std::size_t end = pending.find_first_of("\r\n", from);
      if (end == std::string::npos) break;
      on_line(std::string_view(pending).substr(from, end + 1 - from));
      from = end + 1;
    }
    pending.erase(0, from);
    // The longest unterminated line kept; a child that never ends a line cannot grow it further.
    if (pending.size() > 65536) pending.clear();
  };
  Drain err{&child.err, 4096, [&](std::string_view bytes) {
              pending += text::lossy(bytes);
              take_lines();
            }};
  if (int e = pump(child.in, input, std::span(&err, 1))) {
    // The reader cannot know whether the child would ever end: it is stopped and reaped, so no
    // zombie stays behind.
    child.in.reset();
    child.err.reset();
    ::kill(child.pid, SIGKILL);
    (void)wait_child(child.pid);
    return fail(fmt::format("Error reading {} output: {}", label, files::error_text(e)));
  }
  child.err.reset();
  if (!pending.empty()) on_line(pending);

  auto code = wait_child(child.pid);
  if (!code) return fail(fmt::format("{} did not exit cleanly: {}", label, code.error()));
  if (*code != 0) return fail(fmt::format("{} exited with code {}", label, *code));
  return ok();
}

Status run_silent(const std::filesystem::path& program, const std::vector<std::string>& args,
                  std::string_view label) {
  auto spawned = spawn(program, args, In::Null, Out::Null, Out::Null);
  if (!spawned) return fail(fmt::format("Could not start {}: {}", label, spawned.error()));
  auto code = wait_child(spawned->pid);
  if (!code) return fail(fmt::format("{} did not exit cleanly: {}", label, code.error()));
  if (*code != 0) return fail(fmt::format("{} exited with code {}", label, *code));
  return ok();
}

Result<int> stream_stdout(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::string_view label, const std::function<void(std::string_view)>& on_output) {
  auto spawned = spawn(program, args, In::Null, Out::Pipe, Out::Null);
  if (!spawned) return fail(fmt::format("Could not start {}: {}", label, spawned.error()));
  Child child = std::move(spawned).value();
  Drain out{&child.out, 65536, on_output};
  // The end, or a read error: either way the child is reaped below.
  (void)pump(child.in, {}, std::span(&out, 1));
  // Closed before waiting: a child still writing then ends on SIGPIPE instead of blocking.
  child.out.reset();
  auto code = wait_child(child.pid);
  if (!code) return fail(fmt::format("{} did not exit cleanly: {}", label, code.error()));
  return *code;
}

std::optional<int> parse_percent(std::string_view line) {
  std::size_t pct = line.find('%');
  if (pct == std::string_view::npos) return std::nullopt;
  std::size_t begin = pct;
  while (begin > 0 && ((line[begin - 1] >= '0' && line[begin - 1] <= '9') || line[begin - 1] == '.')) --begin;
  std::string_view run = line.substr(begin, pct - begin);
  while (!run.empty() && run.front() == '.') run.remove_prefix(1);
  while (!run.empty() && run.back() == '.') run.remove_suffix(1);
  if (run.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), v);
  if (ec != std::errc() || end != run.data() + run.size()) return std::nullopt;
  double rounded = std::round(v);
  if (rounded > 100) rounded = 100;
  return static_cast<int>(rounded);
}

Result<Captured> capture(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const CaptureOptions& options) {
  // Probes never read input; /dev/null keeps ffmpeg from taking keys from a terminal.
  auto spawned = spawn(program, args, options.stdin_text ? In::Pipe : In::Null,
                       options.capture_stdout ? Out::Pipe : Out::Null,
                       options.capture_stderr ? Out::Pipe : Out::Null);
  if (!spawned) return spawned.failure();
  Child child = std::move(spawned).value();
  const std::string_view input = options.stdin_text ? std::string_view(*options.stdin_text) : "";
  Captured result;
  Drain outputs[2] = {{&child.out, 65536, [&](std::string_view bytes) { result.out += bytes; }},
                      {&child.err, 65536, [&](std::string_view bytes) { result.err += bytes; }}};
  // A failed read ends the capture with what came so far; the exit status tells the outcome.
  (void)pump(child.in, input, outputs);
  child.in.reset();
  child.out.reset();
  child.err.reset();
  HX_TRY(result.exit_code, wait_child(child.pid));
  return result;
}

std::string describe_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    bool plain = !a.empty() && a.find_first_of(" \t\n'\"\\") == std::string::npos;
    if (plain) {
      out += a;
      continue;
    }
    out += '\'';
    for (char ch : a) {
      if (ch == '\'') out += "'\\''";
      else out += ch;
    }
    out += '\'';
  }
  return text::lossy(out);
}

}  // namespace hx::proc
