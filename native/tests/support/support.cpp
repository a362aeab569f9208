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

IsolatedHome::IsolatedHome() : dir_("homilux-home") {
  auto set = [&](const char* name, const std::filesystem::path& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  };
  set("HOME", dir_.path());
  set("XDG_CONFIG_HOME", dir_.path() / ".config");
  set("XDG_CACHE_HOME", dir_.path() / ".cache");
  set("XDG_DATA_HOME", dir_.path() / ".local/share");
}

IsolatedHome::~IsolatedHome() {
  for (auto& [name, value] : saved_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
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
