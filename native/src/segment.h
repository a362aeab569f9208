#pragma once
// One kept range of the source: what the page sends for every cut, read by the export, the
// audio export and the camera path alike.

#include <algorithm>
#include <string_view>
#include <tuple>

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

}  // namespace hx::exporting
