#pragma once
// Export request and job, folders, and the names shared with the audio-only export.

#include <filesystem>
#include <string>
#include <string_view>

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
Result<std::filesystem::path> default_export_dir(App& app);

}  // namespace hx::exporting
