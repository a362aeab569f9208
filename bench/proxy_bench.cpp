// prepare_proxy through the router against running the same ffmpeg work by hand.
//
//   ninja -C build proxy_bench && build/proxy_bench [video] [pairs]
//
// Without a video, the 10-minute 1920x1080 sermon-length source of bench.h is made once
// (HOMILUX_BENCH_MEDIA names the folder kept for it). Each pair builds the proxy and filmstrip
// from an empty cache and runs, by hand, the one ffmpeg command that makes both from one
// decode as the plain filters write it (a -vf per output, the full-size frames scaled for each).
// Alternating pairs (default 5); prints the medians, wall and processor time, the speed
// against real time and the medians of the pairs' ratios. The proxy command alone is timed
// once beside them, for scale.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <string>
#include <vector>

#include "bench.h"
#include "export.h"
#include "ffmpeg.h"
#include "lib.h"
#include "shell/headless.h"
#include "video.h"

namespace fs = std::filesystem;
using namespace hx;
using bench::ffmpeg_run;

namespace {

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path ffmpeg = bench::ffmpeg_or_exit();
  fs::path source = argc > 1 && *argv[1] ? fs::path(argv[1]) : bench::sermon_1080p(ffmpeg);
  int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  double duration = ffmpeg::probe_duration(source).value_or(0);
  if (!(duration > 0)) {
    std::fprintf(stderr, "%s has no duration\n", source.c_str());
    return 1;
  }

  fs::path dir = fs::temp_directory_path() / fmt::format("homilux-proxy-bench-{}", ::getpid());
  fs::create_directories(dir / "by_hand");
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

  // The work the job asks of ffmpeg, written out here on its own.
  std::vector<std::string> input{"-y", "-i", source.string()};
  std::vector<std::string> proxy{"-vf", "scale=-2:480", "-g", "15"};
  proxy = joined(proxy, exporting::video_encoder_args("h264_videotoolbox", "1.2M"));
  proxy = joined(proxy, {"-c:a", "aac", (dir / "by_hand" / "proxy.mp4").string()});
  std::vector<std::string> strip{"-vf", video::filmstrip_filter(duration), "-vframes", "20",
                                 (dir / "by_hand" / "thumb_%02d.jpg").string()};

  std::size_t pictures = 0;
  auto job = [&] {
    fs::remove_all(dir / "cache");
    shell::HeadlessApp app;
    std::promise<Answer> answered;
    route(app, "prepare_proxy", json::dump({{"path", source.string()}}), [&](Answer a) { answered.set_value(a); });
    Answer a = answered.get_future().get();
    if (!a.ok) std::fprintf(stderr, "%s\n", a.text.c_str());
    if (a.ok) pictures = json::parse(a.text)->at("thumbnails").size();
    return a.ok;
  };
  auto by_hand = [&] { return ffmpeg_run(ffmpeg, joined(joined(input, proxy), strip)); };
  auto result = bench::Pairs::run(pairs, "prepare_proxy", job, "the one command by hand", by_hand);
  auto alone = bench::timed("the proxy command alone", [&] { return ffmpeg_run(ffmpeg, joined(input, proxy)); });

  auto wall = bench::Pairs::median_of(result.a, &bench::Timing::wall);
  auto hand_wall = bench::Pairs::median_of(result.b, &bench::Timing::wall);
  std::printf("video %s (%.1f s), %zu pictures\n", source.c_str(), duration, pictures);
  std::printf("prepare_proxy %.2fx real time, the one command by hand %.2fx, the proxy command alone %.2fx"
              " (%.3f s wall %.3f s cpu, one run)\n",
              duration / wall, duration / hand_wall, duration / alone.wall, alone.wall, alone.cpu);
  result.print("proxy and filmstrip / by hand", "job", "hand");
  fs::remove_all(dir);
  return 0;
}
