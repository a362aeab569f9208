// Exports through start_export against running ffmpeg by hand with the same argument list.
//
//   export_bench [video]   (without a video, a 30-second 1280x720 clip with sound is made)
//
// Three exports: two cuts with a fading card (widescreen), the same cuts centred for phones
// (vertical), and one cut followed by an appended clip. For each, prints the best of seven
// wall times through the job and by hand with their ratio, and the median of the seven
// rounds' own ratios (the steadier number on a busy machine). The job should cost little
// beyond ffmpeg's own work; its preparation asks ffmpeg about each input before the run.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "bench.h"
#include "export.h"
#include "ffmpeg.h"
#include "lib.h"
#include "proc.h"
#include "shell/headless.h"
#include "util/codec.h"
#include "util/files.h"

namespace fs = std::filesystem;
using namespace hx;
using bench::ffmpeg_run, bench::median, bench::seconds_since;

namespace {

constexpr int kRounds = 7;

// One export through the router, waited for; its wall time, or a negative number on failure.
double through_the_job(const Json& request) {
  shell::HeadlessApp app;
  auto start = std::chrono::steady_clock::now();
  std::promise<Answer> answered;
  route(app, "start_export", json::dump({{"request", request}}), [&](Answer a) { answered.set_value(a); });
  Answer a = answered.get_future().get();
  if (!a.ok) {
    std::fprintf(stderr, "start_export failed: %s\n", a.text.c_str());
    return -1;
  }
  for (;;) {
    auto failed = app.events_named("export-failed");
    if (!failed.empty()) {
      std::fprintf(stderr, "export failed: %s\n", json::dump(failed[0].payload).c_str());
      return -1;
    }
    if (!app.events_named("export-done").empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return seconds_since(start);
}

struct Case {
  std::string name;
  Json request;
  // The argument list the job composes for this request, with its facts filled in by hand.
  std::function<std::vector<std::string>(const exporting::ExportRequest&)> by_hand;
};

}  // namespace

int main(int argc, char** argv) {
  const fs::path ffmpeg = bench::ffmpeg_or_exit();
  fs::path dir = fs::temp_directory_path() / fmt::format("homilux-export-bench-{}", ::getpid());
  fs::create_directories(dir);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  fs::path source = argc > 1 ? fs::path(argv[1]) : dir / "talk.mp4";
  if (argc <= 1 &&
      !ffmpeg_run(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=30", "-f", "lavfi",
                            "-i", "sine=f=440:d=30", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                            "-shortest", source.string()})) {
    std::fprintf(stderr, "could not make the test video\n");
    return 1;
  }
  fs::path clip = dir / "outro.mp4";
  fs::path png = dir / "card.png";
  if (!ffmpeg_run(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=6", "-f", "lavfi",
                            "-i", "sine=f=660:d=6", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                            "-shortest", clip.string()}) ||
      !ffmpeg_run(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red@0.5:s=1280x720,format=rgba",
                            "-frames:v", "1", png.string()})) {
    std::fprintf(stderr, "could not make the test media\n");
    return 1;
  }
  const ffmpeg::MediaInfo facts = ffmpeg::probe(source);
  const auto size = facts.dimensions;
  const double fps = facts.fps.value_or(30);
  const double clip_length = ffmpeg::probe_duration(clip).value_or(0);
  if (!size) {
    std::fprintf(stderr, "could not read the video's size\n");
    return 1;
  }

  const Json cuts = {{{"start", 0}, {"end", 8}}, {{"start", 10}, {"end", 18}}};
  auto request = [&](std::string name, Json extra) {
    Json r = {{"sourcePath", source.string()}, {"segments", cuts},   {"overlays", Json::array()},
              {"resolution", "source"},        {"outputDir", dir.string()}, {"outputName", name}};
    r.update(extra);
    return r;
  };
  auto base = [&](const exporting::ExportRequest& r, std::string name) {
    return exporting::plan_request(r, source, dir / (name + ".mp4"));
  };
  std::vector<Case> cases{
      {"widescreen, two cuts, one card",
       request("wide", {{"overlays", {{{"pngBase64", codec::base64_encode(*files::read_file(png))}, {"startTime", 2},
                                       {"endTime", 6}}}}}),
       [&](const exporting::ExportRequest& r) {
         auto c = base(r, "wide_by_hand");
         c.overlays = {{png, 2, 6}};
         return exporting::compose_args(c);
       }},
      {"vertical, two cuts, centred", request("tall", {{"format", "mobile"}, {"mobileFraming", "center"}}),
       [&](const exporting::ExportRequest& r) {
         auto c = base(r, "tall_by_hand");
         c.width = size->first;
         c.height = size->second;
         c.fps = fps;
         c.framing = exporting::Framing::Center;
         return exporting::compose_args(c);
       }},
      {"one cut and an appended clip",
       request("clip", {{"segments", {{{"start", 0}, {"end", 10}}}}, {"extraClips", {clip.string()}}}),
       [&](const exporting::ExportRequest& r) {
         auto c = base(r, "clip_by_hand");
         c.clips = {{clip, clip_length, true}};
         c.width = size->first;
         c.height = size->second;
         c.fps = fps;
         c.length = 10 + clip_length;
         return exporting::compose_args(c);
       }},
  };

  double all_job = 0, all_hand = 0;
  std::vector<double> all_ratios;
  for (const auto& c : cases) {
    auto decoded = json::read<exporting::ExportRequest>(c.request);
    if (!decoded) {
      std::fprintf(stderr, "%s: %s\n", c.name.c_str(), decoded.error().c_str());
      return 1;
    }
    const std::vector<std::string> args = c.by_hand(*decoded);
    double best_job = 1e9, best_hand = 1e9;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
      // Each round runs the pair back to back, in turns first and second, so a busy moment of
      // the machine weighs on both; the median of the rounds' ratios passes over the worst.
      double job = 0, hand = 0;
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (round % 2 == 0)) {
          job = through_the_job(c.request);
          if (job < 0) return 1;
        } else {
          auto start = std::chrono::steady_clock::now();
          if (!ffmpeg_run(ffmpeg, args)) {
            std::fprintf(stderr, "%s: ffmpeg by hand failed\n", c.name.c_str());
            return 1;
          }
          hand = seconds_since(start);
        }
      }
      best_job = std::min(best_job, job);
      best_hand = std::min(best_hand, hand);
      ratios.push_back(job / hand);
    }
    all_ratios.insert(all_ratios.end(), ratios.begin(), ratios.end());
    std::printf("%-32s export job %.3f s   ffmpeg alone %.3f s   best/best %.3f   median ratio %.3f\n",
                c.name.c_str(), best_job, best_hand, best_job / best_hand, median(ratios));
    all_job += best_job;
    all_hand += best_hand;
  }
  std::printf("%-32s export job %.3f s   ffmpeg alone %.3f s   best/best %.3f   median ratio %.3f\n", "all three",
              all_job, all_hand, all_job / all_hand, median(all_ratios));
  fs::remove_all(dir);
  return 0;
}
