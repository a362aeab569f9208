#pragma once
// Shared test helpers: temporary folders, an isolated per-user environment, router calls.

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <list>
#include <optional>
#include <string>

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

// Calls a command through the router exactly as the page does and waits for its answer.
// A name the router declines answers with the shell's not-found message.
Answer call(App& app, std::string_view command, const std::string& args_json = "{}");
Answer call_with(App& app, std::string_view command, const Json& args);

// Writes a file (creating folders), returning its path.
std::filesystem::path write_file(const std::filesystem::path& p, std::string_view contents);
std::string read_file(const std::filesystem::path& p);
// Writes an executable shell script (a stand-in tool) and returns its path.
std::filesystem::path write_script(const std::filesystem::path& p, std::string_view body);

}  // namespace hx::test
