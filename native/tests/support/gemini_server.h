#pragma once
// A stand-in for the Gemini API: a real HTTP server on 127.0.0.1 (python3) that records every
// request (path, headers, body, and the argument lists of the curl processes that were running
// the request) and answers scripted replies in order, the last one repeated.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support.h"
#include "util/json.h"

namespace hx::test {

struct Reply {
  int status = 200;
  std::string body;
  std::string type = "application/json";
  // The body's first bytes sent two a second, the rest at once. "{headers}" in the body is
  // replaced by the request's headers as the server received them (JSON-escaped).
  int trickle = 0;
};

// A reply whose first candidate's first part holds `text`.
Reply answer_text(std::string_view text);

struct Recorded {
  std::string path;
  Json headers;  // lower-cased names
  std::string body;
  std::vector<std::vector<std::string>> curl_argv;
};

class GeminiServer {
 public:
  GeminiServer();
  ~GeminiServer();
  GeminiServer(const GeminiServer&) = delete;
  GeminiServer& operator=(const GeminiServer&) = delete;

  // The replies for the next requests, from the first; the last one repeats.
  void script(const std::vector<Reply>& replies);
  std::vector<Recorded> requests() const;
  int port() const { return port_; }
  // What HOMILUX_GEMINI_API_BASE is set to while the server lives.
  std::string base() const;

 private:
  TempDir dir_;
  // Declared after its folder, so the server has stopped before the folder goes.
  std::unique_ptr<StandIn> server_;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

// A clean per-user environment for the life of a test: HOME and the XDG folders in a temp
// folder, the working directory there (so no env file is read), and `key` in GEMINI_API_KEY.
class KeyedHomeTest : public ::testing::Test {
 protected:
  explicit KeyedHomeTest(std::string key) : key_(std::move(key)) {}
  void SetUp() override;
  void TearDown() override;

  IsolatedHome home_;

 private:
  std::string key_;
  std::filesystem::path old_cwd_;
};

}  // namespace hx::test
