// Motion analysis against the bare ffmpeg gray-frame decode it is built on.
//
//   track_bench [video]   (without a video, a 2-minute 1280x720 clip with a moving box is made)
//
// Prints the best of five interleaved wall times for each and their ratio; the analysis should cost little
// beyond the decode itself.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>

#include "bench.h"
#include "ffmpeg.h"
#include "track.h"

namespace {

using hx::bench::seconds_since;

template <class F>
double timed(F&& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return seconds_since(start);
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  auto ffmpeg = hx::ffmpeg::find_ffmpeg();
  if (!ffmpeg) {
    std::fprintf(stderr, "%s\n", std::string(hx::ffmpeg::kNotFound).c_str());
    return 1;
  }
  std::filesystem::path video;
  if (argc > 1) {
    video = argv[1];
  } else {
    video = std::filesystem::temp_directory_path() / "homilux-track-bench.mp4";
    if (!std::filesystem::exists(video)) {
      auto make = fmt::format(
          "{} -nostdin -v error -y -f lavfi -i \"testsrc2=s=1280x720:r=30:d=120[bg];"
          "color=c=white:s=120x300:r=30[box];[bg][box]overlay=x='580+500*sin(t/7)':y=200:shortest=1\" "
          "-pix_fmt yuv420p -c:v libx264 -preset veryfast {}",
          quoted(ffmpeg->string()), quoted(video.string()));
      if (std::system(make.c_str()) != 0) return 1;
    }
  }

  auto bare = fmt::format("{} -nostdin -v error -i {} -vf fps=4,scale=160:90,format=gray -f rawvideo - > /dev/null",
                          quoted(ffmpeg->string()), quoted(video.string()));
  // Interleaved rounds, best of each: the machine's load changes between runs, not within one.
  double decode = 1e300, analysis = 1e300;
  std::size_t points = 0;
  for (int round = 0; round < 5; ++round) {
    decode = std::min(decode, timed([&] {
      if (std::system(bare.c_str()) != 0) std::exit(1);
    }));
    analysis = std::min(analysis, timed([&] {
      auto path = hx::track::analyse(video, nullptr);
      if (!path) {
        std::fprintf(stderr, "%s\n", path.error().c_str());
        std::exit(1);
      }
      points = path->size();
    }));
  }
  auto duration = hx::ffmpeg::probe_duration(video).value_or(0);
  std::printf("video            %s (%.1f s)\n", video.c_str(), duration);
  std::printf("bare decode      %.3f s\n", decode);
  std::printf("analyse          %.3f s (%zu camera points)\n", analysis, points);
  std::printf("ratio            %.3f\n", analysis / decode);
  return 0;
}
