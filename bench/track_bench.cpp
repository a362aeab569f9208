// Motion analysis against the bare ffmpeg gray-frame decode it is built on.
//
//   track_bench [video] [pairs]
//
// Without a video, the 10-minute 1920x1080 sermon-length source of bench.h (made once and kept
// in bench::media_folder()).
// The analysis runs as a render without a known length calls it: with progress, its length
// probed. Prints the medians of alternating pairs (default 5), wall and processor time, and the
// medians of the pairs' ratios; the analysis should cost little beyond the decode itself.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>

#include "bench.h"
#include "ffmpeg.h"
#include "track.h"

int main(int argc, char** argv) {
  const auto ffmpeg = hx::bench::ffmpeg_or_exit();
  std::filesystem::path video =
      argc > 1 && *argv[1] ? std::filesystem::path(argv[1]) : hx::bench::sermon_1080p(ffmpeg);
  int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  hx::bench::print_load("at the start");

  // The very decode the analysis asks of ffmpeg, its frames thrown away.
  const std::vector<std::string> bare{"-nostdin", "-v", "error", "-i", video.string(), "-vf",
                                      "fps=4,scale=160:90,format=gray", "-f", "rawvideo", "-y", "/dev/null"};
  std::size_t points = 0;
  int last_percent = -1;
  auto result = hx::bench::Pairs::run(
      pairs, "analyse",
      [&] {
        auto path = hx::track::analyse(video, [&](int p) { last_percent = p; });
        if (!path) std::fprintf(stderr, "%s\n", path.error().c_str());
        if (path) points = path->size();
        return static_cast<bool>(path);
      },
      "the bare decode", [&] { return hx::bench::ffmpeg_run(ffmpeg, bare); });
  auto duration = hx::ffmpeg::probe_duration(video).value_or(0);
  std::printf("video %s (%.1f s), %zu camera points, last progress %d\n", video.c_str(), duration, points,
              last_percent);
  result.print("camera analysis / bare decode", "analyse", "decode");
  hx::bench::print_load("at the end");
  return 0;
}
