// Child processes: argument lists only, never a shell.
#include "proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <span>
#include <thread>

#include "util/text.h"
#include "util/files.h"

extern char** environ;

#ifndef HOMILUX_CURL
#error "HOMILUX_CURL is set by the build (CMake cache variable of the same name)"
#endif

namespace hx::proc {

const char* const kCurl = HOMILUX_CURL;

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

// The user's Gemini key may sit in the environment (where settings read it); no child needs it,
// and a child's environment is readable by anything running as the same user.
bool secret_variable(std::string_view entry) {
  for (std::string_view name : {"GEMINI_API_KEY=", "GOOGLE_API_KEY="})
    if (entry.starts_with(name)) return true;
  return false;
}

// Every child is forked from this one thread, which lives as long as the process. A child asks
// the kernel to kill it when its parent goes (so an application that is killed leaves no ffmpeg
// writing on), and the kernel takes the *thread* that forked for the parent: a child forked
// from a pool thread that ends would be killed with that thread.
class Forker {
 public:
  static Forker& instance() {
    // Never destroyed: the thread runs until the process ends.
    static Forker* f = new Forker;
    return *f;
  }

  void run(const std::function<void()>& job) {
    std::promise<void> done;
    auto finished = done.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back({&job, &done});
    }
    cv_.notify_one();
    finished.wait();
  }

 private:
  struct Item {
    const std::function<void()>* job = nullptr;
    std::promise<void>* done = nullptr;
  };
  Forker() { std::thread([this] { loop(); }).detach(); }
  void loop() {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        item = queue_.front();
        queue_.pop_front();
      }
      (*item.job)();
      item.done->set_value();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
};

// The places a bare program name is looked for, in the order of the search path (as execvp
// does; an empty entry is the working directory). A name with a slash is used as given.
std::vector<std::string> candidates(const std::filesystem::path& program) {
  const std::string& name = program.native();
  if (name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    out.push_back(dir.empty() ? name : std::string(dir) + "/" + name);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

// In the child, between fork and exec (async-signal-safe calls only): puts `from` on `to`; a
// descriptor already in place loses close-on-exec instead.
bool place(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  for (;;) {
    if (::dup2(from, to) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// What the child needs between its start and its exec, all made beforehand: it shares our
// memory until then (so it starts without copying this process's page tables, which for the
// application with its web view is a good many milliseconds, and costs the application no
// page faults afterwards), and may not allocate, take a lock or return.
struct ChildSetup {
  int fds[3] = {-1, -1, -1};  // to become its standard input, output and error
  pid_t parent = 0;
  const char* const* paths = nullptr;  // where to look for the program, in order
  std::size_t path_count = 0;
  char** argv = nullptr;
  char** env = nullptr;
  int error = 0;  // set by the child when it cannot run the program
};

// The child, from its start to its exec (async-signal-safe calls only).
int start_child(void* arg) {
  auto& setup = *static_cast<ChildSetup*>(arg);
  // The child dies with the application; one whose parent is already gone stops here.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != setup.parent) ::_exit(127);
  int e = 0;
  if (!place(setup.fds[0], 0) || !place(setup.fds[1], 1) || !place(setup.fds[2], 2)) e = errno;
  if (!e) {
    // None of our descriptors beyond the three standard ones (files opened elsewhere without
    // close-on-exec included).
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    // A clean signal state whatever this process has blocked or ignored: every handler of ours
    // back to the default before any signal is let through (the exec would reset them only
    // later), and SIGPIPE to the default even when we ignore it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction current {};
      if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0) continue;
      if (sig == SIGPIPE || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
        ::sigaction(sig, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    e = ENOENT;
    for (std::size_t i = 0; i < setup.path_count; ++i) {
      ::execve(setup.paths[i], setup.argv, setup.env);
      // The search path is walked as execvp walks it: a missing or unusable entry tries the next.
      if (errno == EACCES) e = EACCES;
      else if (errno != ENOENT && errno != ENOTDIR) {
        e = errno;
        break;
      }
    }
  }
  setup.error = e ? e : ENOEXEC;
  ::_exit(127);
}

// Starts the program; the error value is the system's error text.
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
  // Everything the child needs is made before it starts (see ChildSetup).
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC)), null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_in || !null_out) return failed(errno);
  const int fd0 = in == In::Pipe ? in_read.get() : null_in.get();
  const int fd1 = out == Out::Pipe ? out_write.get() : null_out.get();
  const int fd2 = err == Out::Pipe ? err_write.get() : null_out.get();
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

  const std::vector<std::string> paths = candidates(program);
  std::vector<const char*> path_texts;
  for (const auto& p : paths) path_texts.push_back(p.c_str());
  ChildSetup setup;
  setup.fds[0] = fd0;
  setup.fds[1] = fd1;
  setup.fds[2] = fd2;
  setup.parent = ::getpid();
  setup.paths = path_texts.data();
  setup.path_count = path_texts.size();
  setup.argv = argv.data();
  setup.env = env.data();
  // The child's own stack while it shares our memory, until its exec.
  constexpr std::size_t kStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return failed(errno);

  pid_t pid = -1;
  int clone_error = 0;
  Forker::instance().run([&] {
    // Every signal is held while the child shares our memory (it lets them through only once it
    // has put back the default handling of each), so no handler of ours ever runs in it.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = ::clone(start_child, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    if (pid < 0) clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  });
  ::munmap(stack, kStack);
  if (pid < 0) return failed(clone_error);
  in_read.reset();
  out_write.reset();
  err_write.reset();
  // The clone returns once the child runs its program or has given up; then it has left the
  // reason in `setup`.
  if (setup.error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return failed(setup.error);
  }
  child.pid = pid;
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
// When `keep_on` is given it is asked about several times a second, with the count of bytes read
// from the output pipes so far, and a false answer ends the pump at once with -1.
int pump(Fd& in, std::string_view input, std::span<Drain> outputs,
         const std::function<bool(std::uint64_t)>& keep_on = {}) {
  std::uint64_t received = 0;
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
    if (keep_on && !keep_on(received)) return -1;
    if (::poll(p, n, keep_on ? 250 : -1) < 0) {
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
      if (got == 0) {
        o.fd->reset();
      } else {
        received += static_cast<std::uint64_t>(got);
        o.sink(std::string_view(buf.data(), static_cast<std::size_t>(got)));
      }
    }
  }
}

// Whether a child still moves bytes: what it has handed over (the bytes read from its output
// pipes, and the length of the file it writes, when one is named) must grow at least once every
// `limit`. Looked at by the clock, so the limit holds to the second. A file whose length cannot
// be read adds nothing.
class IdleWatch {
 public:
  IdleWatch(std::chrono::seconds limit, std::optional<std::filesystem::path> file)
      : file_(std::move(file)), limit_(limit), since_(std::chrono::steady_clock::now()) {}

  bool moving(std::uint64_t received) {
    auto now = std::chrono::steady_clock::now();
    std::uint64_t count = received + written();
    if (count != last_) {
      last_ = count;
      since_ = now;
    }
    return now - since_ < limit_;
  }

 private:
  std::uint64_t written() const {
    if (!file_) return 0;
    struct stat st {};
    if (::stat(file_->c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }

  std::optional<std::filesystem::path> file_;
  std::chrono::seconds limit_;
  std::chrono::steady_clock::time_point since_;
  std::uint64_t last_ = ~std::uint64_t{0};
};

// pump's question for a child under an idle limit; none without a limit. With a file named,
// only its growth counts: a progress display can go on redrawing while nothing arrives.
std::function<bool(std::uint64_t)> still_moving(const std::optional<std::chrono::seconds>& limit,
                                                const std::optional<std::filesystem::path>& file = std::nullopt) {
  if (!limit) return {};
  const bool output_counts = !file;
  return [watch = IdleWatch(*limit, file), output_counts](std::uint64_t received) mutable {
    return watch.moving(output_counts ? received : 0);
  };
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

  bool stopped = false;
  auto take_lines = [&] {
    std::size_t from = 0;
    for (;;) {
      std::size_t end = pending.find_first_of("\r\n", from);
      if (end == std::string::npos) break;
      on_line(std::string_view(pending).substr(from, end + 1 - from));
      from = end + 1;
      // Not reaped before the output ends, so the id is still this child's.
      if (options.stop && !stopped && options.stop()) {
        ::kill(child.pid, SIGKILL);
        stopped = true;
      }
    }
    pending.erase(0, from);
    // The longest unterminated line kept; a child that never ends a line cannot grow it further.
    if (pending.size() > 65536) pending.clear();
  };
  Drain err{&child.err, 4096, [&](std::string_view bytes) {
              pending += text::lossy(bytes);
              take_lines();
            }};
  if (int e = pump(child.in, input, std::span(&err, 1), still_moving(options.idle_limit, options.idle_file))) {
    // The reader cannot know whether the child would ever end: it is stopped and reaped, so no
    // zombie stays behind.
    child.in.reset();
    child.err.reset();
    ::kill(child.pid, SIGKILL);
    (void)wait_child(child.pid);
    if (e == -1)
      return fail(fmt::format("{} stalled: no byte moved for {} seconds", label, options.idle_limit->count()));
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
  auto keep_on = still_moving(options.idle_limit);
  if (options.idle_limit && options.moved)
    keep_on = [watch = IdleWatch(*options.idle_limit, std::nullopt), &result, &options](std::uint64_t) mutable {
      return watch.moving(result.out.size() + options.moved(result.err));
    };
  // A failed read ends the capture with what came so far; the exit status tells the outcome.
  if (pump(child.in, input, outputs, keep_on) == -1) {
    ::kill(child.pid, SIGKILL);
    result.idle = true;
  }
  child.in.reset();
  child.out.reset();
  child.err.reset();
  HX_TRY(result.exit_code, wait_child(child.pid));
  return result;
}

int seconds_from_env(const char* variable, int fallback) {
  if (const char* v = std::getenv(variable); v && *v) {
    int n = std::atoi(v);
    if (n > 0) return n;
  }
  return fallback;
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
