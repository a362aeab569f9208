// prepare_proxy through the router against running the same ffmpeg work by hand.
//
//   ninja -C build proxy_bench && build/proxy_bench [video]
//
// Without a video, a 60-second 1920x1080 30 fps clip with sound is made once and kept in the
// temp folder (homilux-proxy-bench-1080p.mp4). Each round builds the proxy and filmstrip from an
// empty cache and runs, by hand: the proxy command alone, the proxy and filmstrip as two
// commands (a second decode of the source for the pictures), and both from one decode. Prints
// the best of three interleaved rounds (wall time, and the processor time of ffmpeg), the
// speed against real time and the ratios of prepare_proxy to each.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "proc.h"
#include "shell/headless.h"
#include "video.h"

namespace fs = std::filesystem;
using namespace hx;
using bench::ffmpeg_run, bench::seconds_since;

namespace {

// The processor time of every child reaped so far.
double children_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// The best wall time and the least ffmpeg processor time over the rounds. On a busy machine
// the processor time shows the work saved when the wall time hardly can.
struct Best {
  double wall = 1e9;
  double cpu = 1e9;
};

// Measures one run into `best`; a failed run ends the bench.
template <class F>
void measure(Best& best, const char* what, F&& run) {
  auto start = std::chrono::steady_clock::now();
  double cpu = children_cpu_seconds();
  if (!run()) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
  best.wall = std::min(best.wall, seconds_since(start));
  best.cpu = std::min(best.cpu, children_cpu_seconds() - cpu);
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path ffmpeg = bench::ffmpeg_or_exit();
  fs::path source;
  if (argc > 1) {
    source = argv[1];
  } else {
    source = fs::temp_directory_path() / "homilux-proxy-bench-1080p.mp4";
    if (!fs::exists(source)) {
      fs::path making = source;
      making.replace_extension(".making.mp4");
      if (!ffmpeg_run(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=60", "-f",
                                "lavfi", "-i", "sine=f=440:d=60", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                "yuv420p", "-c:a", "aac", "-shortest", making.string()})) {
        std::fprintf(stderr, "could not make the test video\n");
        return 1;
      }
      fs::rename(making, source);
    }
  }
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

  Best job, alone, two, one;
  std::size_t pictures = 0;
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(dir / "cache");
    shell::HeadlessApp app;
    measure(job, "prepare_proxy", [&] {
      std::promise<Answer> answered;
      route(app, "prepare_proxy", json::dump({{"path", source.string()}}), [&](Answer a) { answered.set_value(a); });
      Answer a = answered.get_future().get();
      if (!a.ok) std::fprintf(stderr, "%s\n", a.text.c_str());
      if (a.ok) pictures = json::parse(a.text)->at("thumbnails").size();
      return a.ok;
    });
    measure(alone, "the proxy command", [&] { return ffmpeg_run(ffmpeg, joined(input, proxy)); });
    measure(two, "the two commands", [&] {
      return ffmpeg_run(ffmpeg, joined(input, proxy)) && ffmpeg_run(ffmpeg, joined(input, strip));
    });
    measure(one, "the one command", [&] { return ffmpeg_run(ffmpeg, joined(joined(input, proxy), strip)); });
  }
  std::printf("video %s (%.1f s)\n", source.c_str(), duration);
  std::printf("prepare_proxy              %7.3f s wall, %5.2fx real time, %7.3f s cpu, %zu pictures\n", job.wall,
              duration / job.wall, job.cpu, pictures);
  auto against = [&](const char* name, const Best& hand) {
    std::printf("%-26s %7.3f s wall, %5.2fx real time, %7.3f s cpu, ratio %.3f wall, %.3f cpu\n", name, hand.wall,
                duration / hand.wall, hand.cpu, job.wall / hand.wall, job.cpu / hand.cpu);
  };
  against("proxy command alone", alone);
  against("proxy, then filmstrip", two);
  against("proxy and filmstrip in one", one);
  fs::remove_all(dir);
  return 0;
}
