// prepare_proxy through the router against running the same ffmpeg work by hand.
//
//   ninja -C build proxy_bench && build/proxy_bench [video]
//
// Without a video, a 60-second 1920x1080 30 fps clip with sound is made once and kept in the
// temp folder (homilux-proxy-bench-1080p.mp4). Each round builds the proxy and filmstrip from an
// empty cache and runs, by hand: the proxy command alone, the proxy and filmstrip as two
// commands (a second decode of the source for the pictures), and both from one decode. Prints
// the best of three interleaved wall times, the proxy's speed against real time and the ratios.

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

#include "export.h"
#include "ffmpeg.h"
#include "lib.h"
#include "proc.h"
#include "shell/headless.h"
#include "video.h"

namespace fs = std::filesystem;
using namespace hx;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool ffmpeg_run(const fs::path& ffmpeg, const std::vector<std::string>& args) {
  auto r = proc::capture(ffmpeg, args, {});
  return r && r->exit_code == 0;
}

// Times one run; a failed run ends the bench.
template <class F>
double timed(const char* what, F&& run) {
  auto start = std::chrono::steady_clock::now();
  if (!run()) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
  return seconds_since(start);
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  auto ffmpeg = ffmpeg::find_ffmpeg();
  if (!ffmpeg) {
    std::fprintf(stderr, "no ffmpeg\n");
    return 1;
  }
  fs::path source;
  if (argc > 1) {
    source = argv[1];
  } else {
    source = fs::temp_directory_path() / "homilux-proxy-bench-1080p.mp4";
    if (!fs::exists(source)) {
      fs::path making = source;
      making.replace_extension(".making.mp4");
      if (!ffmpeg_run(*ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=60", "-f",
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

  double best_job = 1e9, best_proxy = 1e9, best_two = 1e9, best_one = 1e9;
  std::size_t pictures = 0;
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(dir / "cache");
    shell::HeadlessApp app;
    best_job = std::min(best_job, timed("prepare_proxy", [&] {
      std::promise<Answer> answered;
      route(app, "prepare_proxy", json::dump({{"path", source.string()}}), [&](Answer a) { answered.set_value(a); });
      Answer a = answered.get_future().get();
      if (!a.ok) std::fprintf(stderr, "%s\n", a.text.c_str());
      if (a.ok) pictures = json::parse(a.text)->at("thumbnails").size();
      return a.ok;
    }));
    best_proxy = std::min(best_proxy, timed("the proxy command", [&] {
      return ffmpeg_run(*ffmpeg, joined(input, proxy));
    }));
    best_two = std::min(best_two, timed("the two commands", [&] {
      return ffmpeg_run(*ffmpeg, joined(input, proxy)) && ffmpeg_run(*ffmpeg, joined(input, strip));
    }));
    best_one = std::min(best_one, timed("the one command", [&] {
      return ffmpeg_run(*ffmpeg, joined(joined(input, proxy), strip));
    }));
  }
  std::printf("video                      %s (%.1f s)\n", source.c_str(), duration);
  std::printf("prepare_proxy              %.3f s, %.2fx real time, %zu pictures\n", best_job, duration / best_job,
              pictures);
  std::printf("proxy command alone        %.3f s, %.2fx real time, ratio %.3f\n", best_proxy, duration / best_proxy,
              best_job / best_proxy);
  std::printf("proxy, then filmstrip      %.3f s, %.2fx real time, ratio %.3f\n", best_two, duration / best_two,
              best_job / best_two);
  std::printf("proxy and filmstrip in one %.3f s, %.2fx real time, ratio %.3f\n", best_one, duration / best_one,
              best_job / best_one);
  fs::remove_all(dir);
  return 0;
}
