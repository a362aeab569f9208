// Following the preacher for vertical exports: motion, a simulated camera, its crop commands.
#include "track.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <chrono>
#include <future>
#include <numeric>

#include "ffmpeg.h"
#include "proc.h"
#include "util/cache.h"
#include "util/progress.h"
#include "util/files.h"
#include "util/tasks.h"
#include "util/text.h"

namespace hx::track {
namespace {

constexpr int kFps = 4;
constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kWidth) * kHeight;  // 14400
constexpr int kMovingDiff = 17;        // a pixel moved when it changed by more than this
constexpr std::size_t kMinMoving = 45;  // fewer moving pixels than this is noise, not a person
constexpr double kSampleSeconds = 0.25;

constexpr double kStep = 0.02;  // 50 camera steps a second
constexpr double kStartBand = 0.055;
constexpr double kKeepBand = 0.02475;
constexpr double kMaxSpeed = 0.2;
constexpr double kMaxDeltaV = 0.008;  // 0.4 widths per second²
constexpr double kEmitMove = 0.0006;

constexpr std::size_t kSmoothRadius = 4;

// The object form, read strictly (repeated or missing keys are a broken cache file).
struct PointObject {
  double t = 0;
  double x = 0;
  static constexpr std::string_view json_name = "TrackPoint";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("t", &PointObject::t), json::field("x", &PointObject::x));
  }
};

Sample motion_between(std::span<const unsigned char> previous, std::span<const unsigned char> next) {
  std::uint64_t weighted = 0;
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (int row = 0; row < kHeight; ++row) {
    const unsigned char* p = previous.data() + static_cast<std::size_t>(row) * kWidth;
    const unsigned char* q = next.data() + static_cast<std::size_t>(row) * kWidth;
    for (int col = 0; col < kWidth; ++col) {
      int diff = std::abs(static_cast<int>(q[col]) - static_cast<int>(p[col]));
      if (diff > kMovingDiff) {
        weighted += static_cast<std::uint64_t>(col) * static_cast<std::uint64_t>(diff);
        total += static_cast<std::uint64_t>(diff);
        ++count;
      }
    }
  }
  if (count < kMinMoving) return std::nullopt;
  return static_cast<double>(weighted) / static_cast<double>(total) / kWidth;
}

double largest_crop_x(std::uint32_t source_width, std::uint32_t crop_width) {
  return crop_width >= source_width ? 0.0 : static_cast<double>(source_width - crop_width);
}

double pixel_x(double x, std::uint32_t source_width, std::uint32_t crop_width) {
  double px = x * source_width - crop_width * 0.5;
  // + 0.0 so a -0.0 never prints as "-0.0"
  return std::clamp(px, 0.0, largest_crop_x(source_width, crop_width)) + 0.0;
}

// The range as the cut uses it: a negative start counts as 0, an end before the start as the
// start. Camera times must line up with the picture the cut produces.
// The point's time on the output timeline, or none when it falls in a removed stretch.
std::optional<double> output_time(double t, const std::vector<exporting::Segment>& segments) {
  if (segments.empty()) return t;
  double total = 0;
  for (const auto& raw : segments) {
    auto seg = exporting::effective(raw);
    if (t < seg.start) return std::nullopt;
    if (t <= seg.end) return total + (t - seg.start);
    total += seg.end - seg.start;
  }
  return std::nullopt;
}

}  // namespace

Result<TrackPoint> TrackPoint::from_json(const Json& j) {
  if (j.is_array()) {
    if (j.size() != 2)
      return fail(fmt::format("invalid length {}, expected a TrackPoint [t, x]", j.size()));
    HX_TRY(double t, json::read<double>(j[0]));
    HX_TRY(double x, json::read<double>(j[1]));
    return TrackPoint{t, x};
  }
  if (!j.is_object()) return json::invalid_type(j, "struct TrackPoint");
  HX_TRY(auto p, json::read_record<PointObject>(j));
  return TrackPoint{p.t, p.x};
}

Json TrackPoint::to_json() const {
  Json out = Json::object();
  out["t"] = json::write(t);
  out["x"] = json::write(x);
  return out;
}

Result<std::vector<TrackPoint>> analyse(const std::filesystem::path& source,
                                        const std::function<void(int)>& on_progress,
                                        std::optional<double> duration) {
  // The length only scales the progress. When it has to be probed, the probe runs beside the
  // decode rather than before it (a whole ffmpeg start the analysis would otherwise wait for);
  // the percents are passed on once it is known, each with the value and in the order it would
  // have had.
  auto expected_for = [](std::optional<double> d) { return d ? std::max(*d * kFps, 1.0) : 1.0; };
  std::optional<double> expected;
  std::future<std::optional<double>> probing;
  if (duration) expected = expected_for(duration);
  else if (on_progress) probing = tasks::start_blocking([source] { return ffmpeg::probe_duration(source); });

  auto ffmpeg = ffmpeg::find_ffmpeg();
  if (!ffmpeg) return fail(std::string(ffmpeg::kNotFound));

  std::vector<std::string> args = {
      "-v", "error", "-i", source.string(),
      "-vf", fmt::format("fps={},scale={}:{},format=gray", kFps, kWidth, kHeight),
      "-f", "rawvideo", "-"};
  // Frames arrive in pieces of any size; each whole one is compared with the one before.
  std::vector<unsigned char> previous(kFrameBytes), next(kFrameBytes);
  std::size_t filled = 0;
  std::size_t frames = 0;
  std::vector<Sample> samples;
  progress::PercentGate gate;
  std::size_t reported = 0;  // samples whose percent has been passed on
  auto report = [&](bool wait) {
    if (!on_progress) return;
    if (!expected) {
      if (!wait && probing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
      expected = expected_for(probing.get());
    }
    while (reported < samples.size()) {
      ++reported;
      int p = static_cast<int>(std::min(static_cast<double>(reported) / *expected * 100.0, 99.0));
      if (gate.changed(p)) on_progress(p);
    }
  };
  auto run = proc::stream_stdout(*ffmpeg, args, "the motion analysis", [&](std::string_view bytes) {
    while (!bytes.empty()) {
      std::vector<unsigned char>& into = frames == 0 ? previous : next;
      std::size_t take = std::min(bytes.size(), kFrameBytes - filled);
      std::copy_n(bytes.data(), take, into.data() + filled);
      filled += take;
      bytes.remove_prefix(take);
      if (filled < kFrameBytes) break;
      filled = 0;
      if (frames++ == 0) continue;
      samples.push_back(motion_between(previous, next));
      report(false);
      std::swap(previous, next);
    }
  });
  if (!run) {
    std::string message = run.error();
    if (message.starts_with("the motion analysis")) message[0] = 'T';
    return fail(std::move(message));
  }
  if (frames == 0) return fail("This video has no readable frames");
  if (*run != 0) return fail("The motion analysis failed to read this video");

  report(true);
  auto positions = fill_and_smooth(samples);
  if (on_progress) on_progress(100);
  return plan_camera(positions);
}

std::vector<double> window_map(const std::vector<double>& values, std::size_t radius,
                               const std::function<double(std::span<const double>)>& f) {
  std::vector<double> out;
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::size_t lo = i >= radius ? i - radius : 0;
    std::size_t hi = radius >= values.size() - 1 - i ? values.size() - 1 : i + radius;
    out.push_back(f(std::span<const double>(values.data() + lo, hi - lo + 1)));
  }
  return out;
}

std::vector<double> fill_and_smooth(const std::vector<Sample>& samples) {
  double current = 0.5;
  for (const auto& s : samples) {
    if (s) {
      current = *s;
      break;
    }
  }
  std::vector<double> filled;
  filled.reserve(samples.size());
  for (const auto& s : samples) {
    if (s) current = *s;
    filled.push_back(current);
  }
  auto median = [](std::span<const double> w) {
    std::array<double, 2 * kSmoothRadius + 1> sorted{};
    std::copy(w.begin(), w.end(), sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(w.size()));
    return sorted[w.size() / 2];
  };
  auto mean = [](std::span<const double> w) {
    return std::accumulate(w.begin(), w.end(), 0.0) / static_cast<double>(w.size());
  };
  return window_map(window_map(filled, kSmoothRadius, median), kSmoothRadius, mean);
}

std::vector<TrackPoint> plan_camera(const std::vector<double>& positions) {
  const std::size_t n = positions.size();
  if (n == 0) return {TrackPoint{0, 0.5}};

  double b = positions[0];
  double v = 0;
  bool moving = false;
  double a = positions[0];
  std::vector<TrackPoint> out = {TrackPoint{0, positions[0]}};

  const double end = static_cast<double>(n) * kSampleSeconds;
  for (double c = 0; c < end; c += kStep) {
    double d = std::max(4 * c, 0.0);
    auto k = static_cast<std::size_t>(d);
    double target;
    if (k + 1 < n) {
      double frac = d - static_cast<double>(k);
      target = positions[k] * (1 - frac) + positions[k + 1] * frac;
    } else {
      target = positions[n - 1];
    }
    double e = target - b;
    double f = std::abs(e);
    moving = f > kStartBand || (moving && f > kKeepBand);

    double desired = 0;
    if (moving) {
      double speed = std::min(std::sqrt(0.8 * std::max(f - kKeepBand, 0.0)), kMaxSpeed);
      desired = e > 0 ? speed : -speed;
    }
    v += std::clamp(desired - v, -kMaxDeltaV, kMaxDeltaV);

    double moved = b + v * kStep;
    double limited = std::clamp(moved, 0.0, 1.0);
    if (limited != moved) v = 0;
    b = limited;

    if (std::abs(b - a) >= kEmitMove) {
      out.push_back(TrackPoint{c, b});
      a = b;
    }
  }
  return out;
}

std::string command_file(const std::vector<TrackPoint>& points, std::uint32_t source_width,
                         std::uint32_t crop_width, const std::vector<exporting::Segment>& segments) {
  std::string text;
  for (const auto& p : points) {
    auto t = output_time(p.t, segments);
    if (!t) continue;
    text += fmt::format("{:.3f} crop x {:.1f};\n", *t + 0.0, pixel_x(p.x, source_width, crop_width));
  }
  if (text.empty()) {
    double x = points.empty() ? largest_crop_x(source_width, crop_width) * 0.5
                              : pixel_x(points.front().x, source_width, crop_width);
    text = fmt::format("0.000 crop x {:.1f};\n", x);
  }
  return text;
}

double initial_crop_x(const std::vector<TrackPoint>& points, std::uint32_t source_width,
                      std::uint32_t crop_width, const std::vector<exporting::Segment>& segments) {
  if (points.empty()) return largest_crop_x(source_width, crop_width) * 0.5;
  auto inside = [&](const TrackPoint& p) {
    if (segments.empty()) return true;
    return std::any_of(segments.begin(), segments.end(), [&](const exporting::Segment& raw) {
      auto s = exporting::effective(raw);
      return s.start <= p.t && p.t <= s.end;
    });
  };
  auto it = std::find_if(points.begin(), points.end(), inside);
  const TrackPoint& chosen = it != points.end() ? *it : points.front();
  return pixel_x(chosen.x, source_width, crop_width);
}

std::optional<std::filesystem::path> cache_file(App& app, const std::filesystem::path& source) {
  auto dir = cache::cache_dir(app.cache_root(), "tracks");
  if (!dir) return std::nullopt;
  return *dir / fmt::format("{}.json", cache::cache_key(source));
}

std::optional<std::vector<TrackPoint>> read_cache(const std::filesystem::path& file) {
  auto text = files::read_file(file);
  if (!text) return std::nullopt;
  auto points = json::read_text<std::vector<TrackPoint>>(*text);
  if (!points) return std::nullopt;
  return std::move(points).value();
}

void write_cache(const std::filesystem::path& file, const std::vector<TrackPoint>& points,
                 std::optional<cache::Stamp> made_from) {
  // Written whole and marked in one step, so a reader never meets a path marked as this
  // source's before all of it is there.
  (void)files::replace_file(file, json::dump(json::write(points)), made_from);
}

Result<std::vector<TrackPoint>> camera_path(App& app, const std::filesystem::path& source,
                                            const std::function<void(int)>& on_progress,
                                            std::optional<double> duration) {
  // Taken before the analysis reads the video: a file replaced meanwhile is analysed again.
  const auto made_from = cache::source_stamp(source);
  auto file = cache_file(app, source);
  // A path found for an earlier recording at this path (this week's copied over last week's)
  // would follow another preacher; it is analysed again and the file rewritten.
  if (file && cache::made_from(*file, made_from)) {
    if (auto cached = read_cache(*file)) return std::move(*cached);
  }
  HX_TRY(auto points, analyse(source, on_progress, duration));
  if (file) write_cache(*file, points, made_from);
  return points;
}

}  // namespace hx::track
