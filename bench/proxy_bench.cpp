// prepare_proxy through the router against running its ffmpeg work by hand.
//
//   ninja -C build proxy_bench && build/proxy_bench [video] [rounds]
//
// Without a video, the 10-minute 1920x1080 sermon-length source of bench.h (made once and kept
// in bench::media_folder()). Each round (default 5) builds the proxy and filmstrip three ways,
// in an order that turns with each round: through prepare_proxy from an empty cache; by hand
// with the job's own argument list (what the job costs beyond its one ffmpeg run); and by hand
// with the one command as the plain filters write it (a -vf per output, the full-size frames
// scaled for each, the sound encoded again). Prints the medians, wall and processor time, the
// speed against real time, and the medians of the rounds' ratios. Then, once each, the limits
// of the work itself: the bare decode of the source's picture, that decode with the proxy's
// scale, the proxy's encode of its 480-line picture and the sound's AAC encode, each with the
// speed it would have if every core of the machine were its own.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <string>
#include <thread>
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
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const ffmpeg::MediaInfo facts = ffmpeg::probe(source);
  const double duration = facts.duration.value_or(0);
  if (!(duration > 0)) {
    std::fprintf(stderr, "%s has no duration\n", source.c_str());
    return 1;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

  fs::path dir = fs::temp_directory_path() / fmt::format("homilux-proxy-bench-{}", ::getpid());
  fs::create_directories(dir / "own");
  fs::create_directories(dir / "plain");
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

  // The job's own argument list, and the one command as the plain filters write it.
  const std::vector<std::string> own =
      video::proxy_command(source, facts, dir / "own" / "proxy.mp4", dir / "own" / "thumb_%02d.jpg");
  std::vector<std::string> plain{"-y", "-i", source.string(), "-vf", "scale=-2:480", "-g", "15"};
  plain = joined(plain, exporting::video_encoder_args("h264_videotoolbox", "1.2M"));
  plain = joined(plain, {"-c:a", "aac", (dir / "plain" / "proxy.mp4").string(), "-vf",
                         video::filmstrip_filter(duration), "-vframes", "20",
                         (dir / "plain" / "thumb_%02d.jpg").string()});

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

  std::printf("video %s (%.1f s, sound %s)\n", source.c_str(), duration,
              facts.aac_lc_audio ? "AAC-LC, copied into the proxy" : "encoded to AAC");
  bench::print_load("at the start");
  bench::Pairs job_own, job_plain;
  for (int i = 0; i < rounds; ++i) {
    bench::Timing t[3];
    for (int k = 0; k < 3; ++k) {
      switch ((i + k) % 3) {
        case 0: t[0] = bench::timed("prepare_proxy", job); break;
        case 1: t[1] = bench::timed("the job's own command", [&] { return ffmpeg_run(ffmpeg, own); }); break;
        case 2: t[2] = bench::timed("the plain command", [&] { return ffmpeg_run(ffmpeg, plain); }); break;
      }
    }
    job_own.a.push_back(t[0]);
    job_own.b.push_back(t[1]);
    job_plain.a.push_back(t[0]);
    job_plain.b.push_back(t[2]);
  }
  bench::print_load("after the rounds");

  auto speed = [&](const std::vector<bench::Timing>& runs) {
    return duration / bench::Pairs::median_of(runs, &bench::Timing::wall);
  };
  auto speed_on_every_core = [&](const std::vector<bench::Timing>& runs) {
    return duration * cores / bench::Pairs::median_of(runs, &bench::Timing::cpu);
  };
  std::printf("%zu pictures; against real time: prepare_proxy %.2fx, its own command %.2fx, the plain command %.2fx"
              " (with every one of the %u cores its own: %.2fx, %.2fx, %.2fx)\n",
              pictures, speed(job_own.a), speed(job_own.b), speed(job_plain.b), cores, speed_on_every_core(job_own.a),
              speed_on_every_core(job_own.b), speed_on_every_core(job_plain.b));
  job_own.print("proxy and filmstrip / own command", "job", "own");
  job_plain.print("proxy and filmstrip / plain command", "job", "plain");

  // The limits of the work itself, whatever the job does around it.
  const fs::path made = dir / "own" / "proxy.mp4";
  const std::vector<std::string> encode = joined({"-g", "15"}, exporting::video_encoder_args("h264_videotoolbox", "1.2M"));
  struct Limit {
    const char* what;
    std::vector<std::string> args;
  } limits[] = {
      {"decode of the source's picture", {"-y", "-i", source.string(), "-map", "0:v:0", "-f", "null", "-"}},
      {"  with the proxy's scale",
       {"-y", "-i", source.string(), "-map", "0:v:0", "-vf", "scale=-2:480:flags=bilinear", "-f", "null", "-"}},
      {"decode of the 480-line proxy", {"-y", "-i", made.string(), "-map", "0:v:0", "-f", "null", "-"}},
      {"  with the proxy's encode", joined(joined({"-y", "-i", made.string(), "-map", "0:v:0"}, encode),
                                           {"-f", "null", "-"})},
      {"AAC encode of the sound", {"-y", "-i", source.string(), "-map", "0:a:0", "-c:a", "aac", "-f", "null", "-"}},
  };
  for (const auto& l : limits) {
    auto t = bench::timed(l.what, [&] { return ffmpeg_run(ffmpeg, l.args); });
    std::printf("%-34s %7.3f s wall %7.3f s cpu: %.2fx real time, %.2fx with every core its own (one run)\n", l.what,
                t.wall, t.cpu, duration / t.wall, duration * cores / t.cpu);
    std::fflush(stdout);
  }
  bench::print_load("at the end");
  fs::remove_all(dir);
  return 0;
}
