#include "support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

namespace hx::test {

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

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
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
  rlimit capped = old_;
  capped.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &capped);
  old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
}

FileSizeCap::~FileSizeCap() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  std::signal(SIGXFSZ, old_signal_);
}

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
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  if (!route(app, command, args_json, [promise](Answer a) { promise->set_value(std::move(a)); }))
    return {false, not_found_message(command)};
  return future.get();
}

Answer call_with(App& app, std::string_view command, const Json& args) {
  return call(app, command, json::dump(args));
}

std::filesystem::path write_file(const std::filesystem::path& p, std::string_view contents) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return p;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path write_script(const std::filesystem::path& p, std::string_view body) {
  write_file(p, std::string("#!/bin/sh\n") + std::string(body) + "\n");
  std::filesystem::permissions(p, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                      std::filesystem::perms::others_exec);
  return p;
}

}  // namespace hx::test
