#pragma once
// Shared test helpers: temporary folders, an isolated per-user environment, router calls.

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib.h"
#include "shell/headless.h"

namespace hx::test {

// A fresh folder under the system temp folder, removed when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "homilux-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable (or, given no value, removes it) for the life of the object and
// puts the earlier value back when it goes, also when a failed assertion ends the test early.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Caps the size of the files this process and its children write, for the life of the object;
// a write past the cap fails ("File too large") instead of ending the writer.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes);
  ~FileSizeCap();
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
};

// Points HOME and the XDG folders at a temp folder for the life of the object, so per-user
// files of a test never touch the real ones.
class IsolatedHome {
 public:
  IsolatedHome();
  ~IsolatedHome();
  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path config() const;  // the application's config/data folder
  std::filesystem::path cache() const;   // the application's cache folder

 private:
  TempDir dir_;
  std::list<ScopedEnv> env_;
};

// A stand-in server written in Python, run by Debian's /usr/bin/python3 (never whatever python3
// comes first on PATH). It tells that it is ready by printing its port as the first line of its
// standard output; start waits for that line up to `patience` (generous: a busy machine can take
// many seconds to start an interpreter) and fails at once when the server ends first. The server
// is stopped and reaped when the object goes, and on a failed start before start throws, so
// that nothing it uses is removed under it.
class StandIn {
 public:
  static std::unique_ptr<StandIn> start(const std::vector<std::string>& script_and_args,
                                        std::chrono::seconds patience = std::chrono::seconds(60));
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  StandIn(pid_t pid, int port) : pid_(pid), port_(port) {}
  static void stop(pid_t pid);
  pid_t pid_;
  int port_;
};

// Calls a command through the router exactly as the page does and waits for its answer.
// A name the router declines answers with the shell's not-found message.
Answer call(App& app, std::string_view command, const std::string& args_json = "{}");
Answer call_with(App& app, std::string_view command, const Json& args);

// Writes a file (creating folders), returning its path.
std::filesystem::path write_file(const std::filesystem::path& p, std::string_view contents);
std::string read_file(const std::filesystem::path& p);
// Copies `from` over `target` in place, as a volunteer copying this week's recording over last
// week's does, and gives the copy the modification time `modified` (a copy made with `cp -p`, or
// straight from a camera, keeps its original's time, whatever the camera's clock said).
void copy_over(const std::filesystem::path& from, const std::filesystem::path& target,
               std::chrono::system_clock::time_point modified);
// Gives a file the modification time `modified`.
void set_modified(const std::filesystem::path& p, std::chrono::system_clock::time_point modified);

// Writes an executable shell script (a stand-in tool) and returns its path.
std::filesystem::path write_script(const std::filesystem::path& p, std::string_view body);

// Child processes of a test, as /proc shows them.
// The processes whose parent is `parent` and whose (kernel) name is `name`.
std::vector<pid_t> children_named(pid_t parent, std::string_view name);
// The ffmpeg children of this process whose arguments mention `needle`.
std::vector<pid_t> ffmpeg_children(std::string_view needle);
// Whether a process still runs (a zombie waiting to be reaped has ended).
bool running(pid_t pid);

// How many notes of unfinished renders the cache folder `cache` holds.
std::size_t notes_left(const std::filesystem::path& cache);

// Asks `done` every 50 ms until it answers true (then true) or `limit` has passed (then false).
template <class F>
bool wait_until(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A small file system of its own (tmpfs of `bytes`, rounded to pages) mounted on a fresh folder
// for the life of the object, for the full disks of the tests; the tests run as root. When the
// mount is not permitted, mounted() is false and why() says so, for the test to skip.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return dir_.path() / name; }
  // Fills the disk with a file of its own until at most `left` bytes are free (0: none at all).
  void fill(std::size_t left = 0);

 private:
  TempDir dir_{"homilux-small-disk"};
  bool mounted_ = false;
  std::string why_;
};

}  // namespace hx::test
