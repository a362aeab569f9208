// Motion analysis against the bare ffmpeg gray-frame decode it is built on.
//
//   track_bench [video] [pairs]   (without a video, a 2-minute 1280x720 clip with a moving box is
//                                  made once; HOMILUX_BENCH_MEDIA names the folder kept for it)
//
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
      argc > 1 && *argv[1] ? std::filesystem::path(argv[1])
               : hx::bench::cached_media(
                     ffmpeg, "homilux-track-bench.mp4",
                     {"-f", "lavfi", "-i",
                      "testsrc2=s=1280x720:r=30:d=120[bg];color=c=white:s=120x300:r=30[box];"
                      "[bg][box]overlay=x='580+500*sin(t/7)':y=200:shortest=1",
                      "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast"});
  int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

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
  return 0;
}
