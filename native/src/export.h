#pragma once
// Export request and job, folders, and the names shared with the audio-only export.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"

namespace hx::exporting {

// One kept range of the source in seconds, as the page sends it (also export_audio's ranges).
// A negative start counts as 0 and an end before the start as the start; users of the range
// apply that themselves.
struct Segment {
  double start = 0;
  double end = 0;
  static constexpr std::string_view json_name = "Segment";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("start", &Segment::start), json::field("end", &Segment::end));
  }
};

// File-name cleaning used by start_export, publish_dir and export_audio.
std::string sanitise(std::string_view name);
// The user's video folder joined with "Homilux" (not created). "No Movies folder available: {}".
// When the platform names no video folder, ~/Videos stands in.
Result<std::filesystem::path> default_export_dir(App& app);

// The command publish_dir: base (trimmed) or the default folder, joined with sanitise(name),
// created; the folder's path as text.
Result<std::string> publish_dir(App& app, std::string_view name, const std::optional<std::string>& base);

// Video encoders. The Parts name the macOS hardware encoders "h264_videotoolbox" and
// "hevc_videotoolbox"; this is the one place that maps them for the platform at hand (libx264
// and libx265 on Linux). video_encoder gives the platform's encoder name;
// video_encoder_args the whole encoder option list for that name at a bitrate ("6M", "1200k"):
// "-c:v", the encoder, its speed preset where it has one, "-tag:v" "hvc1" for HEVC,
// "-allow_sw" "1" where the encoder knows it, then "-b:v" and the bitrate.
std::string video_encoder(std::string_view name);
std::vector<std::string> video_encoder_args(std::string_view name, std::string_view bitrate);

}  // namespace hx::exporting
