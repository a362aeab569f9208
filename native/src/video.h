#pragma once
// Opening the sermon video and other media, the proxy with its filmstrip, and frame grabs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "ffmpeg.h"
#include "util/json.h"
#include "util/result.h"

namespace hx::video {

// The answer of pick_video and load_local (and, as MediaInfo, of pick_media).
struct VideoInfo {
  std::string path;
  std::string filename;
  std::optional<double> duration;
  static constexpr std::string_view json_name = "VideoInfo";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("path", &VideoInfo::path), json::field("filename", &VideoInfo::filename),
                           json::field("duration", &VideoInfo::duration));
  }
};
using MediaInfo = VideoInfo;

struct ProxyInfo {
  std::string proxy_path;
  std::vector<std::string> thumbnails;
  static constexpr std::string_view json_name = "ProxyInfo";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("proxyPath", &ProxyInfo::proxy_path),
                           json::field("thumbnails", &ProxyInfo::thumbnails));
  }
};

// Commands. A dismissed dialog answers no value.
Result<std::optional<VideoInfo>> pick_video(App& app);
Result<std::optional<MediaInfo>> pick_media(App& app, std::string_view kind);
Result<VideoInfo> load_local(App& app, std::string_view path);
Result<ProxyInfo> prepare_proxy(App& app, const std::string& path);
// "data:image/png;base64,..."
Result<std::string> grab_frame(const std::string& source_path, double time);

// The shared tail of pick_video and load_local: checks the file, grants the page access to it
// and probes its duration.
Result<VideoInfo> describe(App& app, const std::filesystem::path& path);
// Lets the page's web view load exactly this one file.
Status allow_asset(App& app, const std::filesystem::path& path);

// The filmstrip filter for a source of `duration` seconds: one picture every
// max(duration / 20, 0.1) seconds, 140 pixels wide.
std::string filmstrip_filter(double duration);

// The one ffmpeg run of a proxy build for a source of which ffmpeg told `facts`: the proxy
// written to `proxy` and, when the length is known, the filmstrip to `pictures` (a numbered
// pattern, "thumb_<key>_%02d.jpg"), both from one decode and one scale of the source.
std::vector<std::string> proxy_command(const std::filesystem::path& source, const ffmpeg::MediaInfo& facts,
                                       const std::filesystem::path& proxy, const std::filesystem::path& pictures);

}  // namespace hx::video
