#pragma once
// Following the preacher for vertical exports: motion per quarter second (through ffmpeg), a
// cleaned-up measurement, a simulated camera operator over it, and the camera's path as timed
// commands for ffmpeg's crop filter. Positions are fractions of the frame width (0 the left
// edge, 1 the right edge) and say where the crop window's centre should be.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app.h"
#include "segment.h"
#include "util/cache.h"
#include "util/json.h"
#include "util/result.h"

namespace hx::track {

// One point of the camera path: t in seconds on the source's timeline, x the crop window's
// centre. Read from an object {t, x} (other keys ignored) or a two-element array [t, x];
// written as an object with the keys t, x.
struct TrackPoint {
  double t = 0;
  double x = 0;
  static Result<TrackPoint> from_json(const Json& j);
  Json to_json() const;
  bool operator==(const TrackPoint&) const = default;
};

// One motion sample per pair of consecutive analysed frames (sample k stands for k × 0.25 s):
// the diff-weighted mean column of the moving pixels, or none when too little moved.
using Sample = std::optional<double>;

// Decodes the source at 4 frames a second as 160 × 90 gray through ffmpeg and plans the camera
// over the motion found. Blocking. on_progress gets 0..99 while frames are read (each change
// once) and 100 once the reading has succeeded. The progress is measured against `duration`
// (seconds), which is probed when the caller does not know it.
Result<std::vector<TrackPoint>> analyse(const std::filesystem::path& source,
                                        const std::function<void(int)>& on_progress,
                                        std::optional<double> duration = std::nullopt);

// Gaps filled (leading gaps take the first position, later gaps hold the last one), then a
// median and a mean over windows of radius 4. Same length as the input.
std::vector<double> fill_and_smooth(const std::vector<Sample>& samples);

// Element i is f of the input from i - radius to i + radius inclusive, cut off at both ends.
std::vector<double> window_map(const std::vector<double>& values, std::size_t radius,
                               const std::function<double(std::span<const double>)>& f);

// The simulated camera at 50 steps a second over positions one per quarter second. The first
// point is at t = 0; no points is never the answer (an empty input gives t = 0, x = 0.5).
std::vector<TrackPoint> plan_camera(const std::vector<double>& positions);

// Text for ffmpeg's sendcmd: one "{t} crop x {x};" line per point that lands in a kept segment,
// on the output timeline (no segments: the source's timeline), x the crop's left edge in pixels.
std::string command_file(const std::vector<TrackPoint>& points, std::uint32_t source_width,
                         std::uint32_t crop_width, const std::vector<exporting::Segment>& segments);

// The crop filter's left edge before the first command applies: the first point inside a kept
// segment (any point with no segments), else the first point; half the largest x with none.
double initial_crop_x(const std::vector<TrackPoint>& points, std::uint32_t source_width,
                      std::uint32_t crop_width, const std::vector<exporting::Segment>& segments);

// The tracks cache: tracks/<cache_key of the source's path>.json in the per-user cache folder,
// a compact JSON array of points. The file's path, or none when the folder cannot be had.
std::optional<std::filesystem::path> cache_file(App& app, const std::filesystem::path& source);
// A cached path that reads and parses (an empty array too); none otherwise.
std::optional<std::vector<TrackPoint>> read_cache(const std::filesystem::path& file);
// Best effort: a failure to write is ignored. `made_from` is the stamp the source had when the
// analysis began (cache::source_stamp); without one the path is never taken from the cache.
void write_cache(const std::filesystem::path& file, const std::vector<TrackPoint>& points,
                 std::optional<cache::Stamp> made_from);

// The render's camera path: the cached one when the cache holds a readable path made from the
// source as it now stands, else a fresh analyse (progress as analyse reports it) that is then
// written to the cache. Fails only with analyse's message. `duration` as analyse takes it.
Result<std::vector<TrackPoint>> camera_path(App& app, const std::filesystem::path& source,
                                            const std::function<void(int)>& on_progress,
                                            std::optional<double> duration = std::nullopt);

}  // namespace hx::track
