#pragma once
// One kept range of the source: what the page sends for every cut, read by the export, the
// audio export and the camera path alike.

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/json.h"

namespace hx::exporting {

// One kept range of the source in seconds, as the page sends it (also export_audio's ranges).
// A negative start counts as 0 and an end before the start as the start: effective() gives
// the range as it is used.
struct Segment {
  double start = 0;
  double end = 0;
  static constexpr std::string_view json_name = "Segment";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("start", &Segment::start), json::field("end", &Segment::end));
  }
};

// The range as it is cut: the start at 0 or later, the end at the start or later.
inline Segment effective(const Segment& s) {
  double start = std::max(s.start, 0.0);
  return {start, std::max(s.end, start)};
}

// Said when ranges were sent but none of them reaches into the source: every range is empty, or
// starts at or after the source's end. Rendering them would give an empty file.
inline constexpr std::string_view kNothingKept = "Nothing to export: none of the kept ranges holds any part of the video.";

// True when `segments` is not empty and no range of it holds a millisecond of the source (the
// cut is written to the millisecond); `source_length` bounds the ranges when it is known. An
// empty list keeps its meaning, the whole source.
inline bool keeps_nothing(const std::vector<Segment>& segments, std::optional<double> source_length) {
  if (segments.empty()) return false;
  return std::none_of(segments.begin(), segments.end(), [&](const Segment& seg) {
    Segment s = effective(seg);
    double end = source_length && *source_length > 0 ? std::min(s.end, *source_length) : s.end;
    return end - s.start >= 0.001;
  });
}

}  // namespace hx::exporting
