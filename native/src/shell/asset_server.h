#pragma once
// The asset scheme: files the page may load by absolute path (videos, proxies, filmstrip
// pictures). WebKitGTK's media player only plays http(s), file, blob and data URLs, so granted
// files are served over HTTP on 127.0.0.1, on a random port, with a random per-process token
// as the first path segment. The scope starts empty and grows one exact file at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "util/result.h"

namespace hx::shell {

class AssetServer {
 public:
  // Starts serving on a thread of its own (so a busy main loop never stalls playback).
  // `page_origin` is the one origin that may read responses from scripts (CORS).
  static Result<std::unique_ptr<AssetServer>> start(std::string page_origin);
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // Adds exactly this file (an absolute path) to the scope. Granting again is harmless.
  Status allow(const std::filesystem::path& file);

  // "http://127.0.0.1:<port>/<token>"; a file's URL is this followed by its path, each
  // segment percent-encoded.
  std::string base_url() const;
  std::string url_for(const std::filesystem::path& file) const;
  std::uint16_t port() const;
  const std::string& token() const;

 private:
  struct Impl;
  explicit AssetServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace hx::shell
