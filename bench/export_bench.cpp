// One export through start_export against running ffmpeg by hand with the same argument list.
//
//   export_bench [video]   (without a video, a 30-second 1280x720 clip with sound is made)
//
// The export cuts two segments and lays one fading overlay. Prints the best of three
// interleaved wall times for each and their ratio; the job should cost little beyond ffmpeg.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "export.h"
#include "ffmpeg.h"
#include "lib.h"
#include "proc.h"
#include "shell/headless.h"
#include "util/codec.h"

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

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  auto ffmpeg = ffmpeg::find_ffmpeg();
  if (!ffmpeg) {
    std::fprintf(stderr, "no ffmpeg\n");
    return 1;
  }
  fs::path dir = fs::temp_directory_path() / fmt::format("homilux-export-bench-{}", ::getpid());
  fs::create_directories(dir);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  fs::path source = argc > 1 ? fs::path(argv[1]) : dir / "talk.mp4";
  if (argc <= 1 &&
      !ffmpeg_run(*ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=30", "-f", "lavfi",
                            "-i", "sine=f=440:d=30", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                            "-shortest", source.string()})) {
    std::fprintf(stderr, "could not make the test video\n");
    return 1;
  }
  fs::path png = dir / "card.png";
  ffmpeg_run(*ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red@0.5:s=1280x720,format=rgba",
                       "-frames:v", "1", png.string()});

  Json request = {{"sourcePath", source.string()},
                  {"segments", {{{"start", 0}, {"end", 8}}, {{"start", 10}, {"end", 18}}}},
                  {"overlays", {{{"pngBase64", codec::base64_encode(slurp(png))}, {"startTime", 2}, {"endTime", 6}}}},
                  {"resolution", "source"},
                  {"outputDir", dir.string()},
                  {"outputName", "through_the_job"}};

  // The same list the job composes, with the card where the job would have staged it.
  exporting::Composition c;
  c.request = *json::read<exporting::ExportRequest>(request);
  c.source = source;
  c.output = dir / "by_hand.mp4";
  c.overlays = {{png, 2, 6}};
  std::vector<std::string> by_hand = exporting::compose_args(c);

  double best_job = 1e9, best_hand = 1e9;
  for (int round = 0; round < 3; ++round) {
    shell::HeadlessApp app;
    auto start = std::chrono::steady_clock::now();
    std::promise<Answer> answered;
    route(app, "start_export", json::dump({{"request", request}}), [&](Answer a) { answered.set_value(a); });
    Answer a = answered.get_future().get();
    if (!a.ok) {
      std::fprintf(stderr, "start_export failed: %s\n", a.text.c_str());
      return 1;
    }
    for (;;) {
      auto done = app.events_named("export-done");
      auto failed = app.events_named("export-failed");
      if (!failed.empty()) {
        std::fprintf(stderr, "export failed: %s\n", json::dump(failed[0].payload).c_str());
        return 1;
      }
      if (!done.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    best_job = std::min(best_job, seconds_since(start));

    start = std::chrono::steady_clock::now();
    if (!ffmpeg_run(*ffmpeg, by_hand)) {
      std::fprintf(stderr, "ffmpeg by hand failed\n");
      return 1;
    }
    best_hand = std::min(best_hand, seconds_since(start));
  }
  std::printf("export job   %.3f s\nffmpeg alone %.3f s\nratio        %.3f\n", best_job, best_hand,
              best_job / best_hand);
  fs::remove_all(dir);
  return 0;
}
