// Exports through start_export against running ffmpeg by hand with the same argument list.
//
//   export_bench [video] [pairs] [edit] [only] [same]
//
// Without a video, the 10-minute 1920x1080 sermon-length source of bench.h (made once and kept
// in bench::media_folder()). Three exports: three kept ranges with a fading card (widescreen),
// the same ranges following the preacher for phones (vertical, the camera path already in the
// tracks cache, as on every export after the first), and one range followed by an appended
// clip. The edit is "sermon" (the default): ranges that keep eight and a half minutes of the
// ten, as a sermon is cut, so each export is a sermon-length render (the clip follows the
// first three minutes); or "short": ranges in the
// source's first half minute, quick pairs in which the job's own costs (asking ffmpeg about the
// inputs, staging, the camera commands, starting the render) weigh as much as they ever can.
// For each, alternating pairs (default 5): the medians, wall and processor time, the medians
// of the pairs' ratios and of what the job costs beyond the run by hand. With `only`, just the
// exports whose name holds it ("vertical", "clip"). With `same`, each export's run by hand is
// also timed against itself in the same pairs: how far apart two runs of one command fall on
// this machine, the yardstick for the job's ratio.
//
// The video is opened once through load_local before the exports, as the window opens it.
//
// Every ffmpeg start, the job's and the runs by hand alike, goes through a small shell wrapper
// that notes when ffmpeg started and ended: so each job is also split into its render and what
// it does around it (asking ffmpeg about the inputs, staging, moving the result into place),
// both measured in the same run, where the machine's noise between runs cannot reach.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <future>
#include <string>

#include "bench.h"
#include "export.h"
#include "export_graph.h"
#include "ffmpeg.h"
#include "lib.h"
#include "proc.h"
#include "shell/headless.h"
#include "track.h"
#include "util/codec.h"
#include "util/files.h"

namespace fs = std::filesystem;
using namespace hx;
using bench::ffmpeg_run, bench::seconds_since;

namespace {

// The log of ffmpeg's starts, and the ffmpeg the wrapper starts, handed to it in the
// environment (so no path has to be quoted for the shell).
constexpr const char* kTimedEnv = "HOMILUX_EXPORT_BENCH_TIMED";
constexpr const char* kRealEnv = "HOMILUX_EXPORT_BENCH_FFMPEG";

// The wrapper standing in for ffmpeg: each start appends "<start> <end> <last argument>" to the
// log (seconds since the epoch), the exit code passed on.
constexpr const char* kWrapper =
    "#!/bin/sh\n"
    "start=$(date +%s.%N)\n"
    "\"$HOMILUX_EXPORT_BENCH_FFMPEG\" \"$@\"\n"
    "code=$?\n"
    "for last; do :; done\n"
    "echo \"$start $(date +%s.%N) $last\" >> \"$HOMILUX_EXPORT_BENCH_TIMED\"\n"
    "exit $code\n";

// How long the ffmpeg runs noted in `log` after byte `from` took whose last argument holds
// `marker`, in seconds, summed; 0 when none.
double noted_run(const fs::path& log, std::uintmax_t from, std::string_view marker) {
  std::ifstream in(log);
  in.seekg(static_cast<std::streamoff>(from));
  double total = 0;
  for (std::string line; std::getline(in, line);) {
    double start = 0, end = 0;
    char last[4096] = {0};
    if (std::sscanf(line.c_str(), "%lf %lf %4095[^\n]", &start, &end, last) == 3 &&
        std::string_view(last).find(marker) != std::string_view::npos)
      total += end - start;
  }
  return total;
}

std::uintmax_t log_size(const fs::path& log) {
  std::error_code ec;
  auto size = fs::file_size(log, ec);
  return ec ? 0 : size;
}


// One export through the router, waited for; its wall time, or a negative number on failure.
// Its end is heard from the event itself, so waiting costs nothing beside the render.
double through_the_job(const Json& request) {
  std::mutex mu;
  std::condition_variable ended;
  std::optional<shell::RecordedEvent> end;
  shell::HeadlessApp app;
  app.on_event([&](const shell::RecordedEvent& e) {
    if (e.name != "export-done" && e.name != "export-failed") return;
    std::lock_guard lock(mu);
    if (!end) end = e;
    ended.notify_all();
  });
  auto start = std::chrono::steady_clock::now();
  std::promise<Answer> answered;
  route(app, "start_export", json::dump({{"request", request}}), [&](Answer a) { answered.set_value(a); });
  Answer a = answered.get_future().get();
  if (!a.ok) {
    std::fprintf(stderr, "start_export failed: %s\n", a.text.c_str());
    return -1;
  }
  std::unique_lock lock(mu);
  ended.wait(lock, [&] { return end.has_value(); });
  double wall = seconds_since(start);
  if (end->name == "export-failed") {
    std::fprintf(stderr, "export failed: %s\n", json::dump(end->payload).c_str());
    return -1;
  }
  return wall;
}

struct Case {
  std::string name;
  Json request;
  // The argument list the job composes for this request, with its facts filled in by hand.
  std::function<std::vector<std::string>(const exporting::ExportRequest&)> by_hand;
};

}  // namespace

int main(int argc, char** argv) {
  // First the real ffmpeg is found and the wrapper written; then the benchmark starts again
  // with the wrapper as its ffmpeg (chosen once per process).
  if (!std::getenv(kTimedEnv)) {
    const fs::path real = bench::ffmpeg_or_exit();
    fs::path wrapper_dir = fs::temp_directory_path() / fmt::format("homilux-export-bench-ffmpeg-{}", ::getpid());
    fs::create_directories(wrapper_dir);
    fs::path wrapper = wrapper_dir / "ffmpeg";
    std::ofstream(wrapper) << kWrapper;
    fs::permissions(wrapper, fs::perms::owner_all);
    setenv("HOMILUX_FFMPEG", wrapper.c_str(), 1);
    setenv(kRealEnv, real.c_str(), 1);
    setenv(kTimedEnv, (wrapper_dir / "runs.log").c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::perror("could not start the benchmark again");
    return 1;
  }
  const fs::path runs_log = std::getenv(kTimedEnv);
  const fs::path ffmpeg = bench::ffmpeg_or_exit();
  fs::path source = argc > 1 && *argv[1] ? fs::path(argv[1]) : bench::sermon_1080p(ffmpeg);
  int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string edit = argc > 3 ? argv[3] : "sermon";
  const std::string only = argc > 4 ? argv[4] : "";
  const bool same = argc > 5 && std::string(argv[5]) == "same";
  if (edit != "sermon" && edit != "short") {
    std::fprintf(stderr, "the edit is \"sermon\" or \"short\"\n");
    return 2;
  }
  const bool sermon = edit == "sermon";
  fs::path dir = fs::temp_directory_path() / fmt::format("homilux-export-bench-{}", ::getpid());
  fs::create_directories(dir);
  // The application's cache (tracks, scratch files) in a folder of this run's own.
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  const ffmpeg::MediaInfo facts = ffmpeg::probe(source);
  const auto size = facts.dimensions;
  const double fps = facts.fps.value_or(30);
  if (!size) {
    std::fprintf(stderr, "could not read the video's size\n");
    return 1;
  }
  fs::path clip = dir / "outro.mp4";
  fs::path png = dir / "card.png";
  const std::string frame = fmt::format("{}x{}", size->first, size->second);
  if (!ffmpeg_run(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + frame + ":r=30:d=6", "-f",
                            "lavfi", "-i", "sine=f=660:d=6", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                            "-shortest", clip.string()}) ||
      !ffmpeg_run(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red@0.5:s=" + frame + ",format=rgba",
                            "-frames:v", "1", png.string()})) {
    std::fprintf(stderr, "could not make the test media\n");
    return 1;
  }
  const double clip_length = ffmpeg::probe_duration(clip).value_or(0);

  // A camera path over the whole source, in the tracks cache where the job looks first; the
  // same points make the camera commands of the run by hand.
  std::vector<double> positions;
  for (double t = 0; t < facts.duration.value_or(60); t += 0.25) positions.push_back(0.5 + 0.3 * std::sin(t / 7));
  const auto camera = track::plan_camera(positions);
  {
    shell::HeadlessApp app;
    auto file = track::cache_file(app, source);
    if (!file) {
      std::fprintf(stderr, "no tracks cache\n");
      return 1;
    }
    track::write_cache(*file, camera, cache::source_stamp(source));
  }
  const std::vector<exporting::Segment> cut_list =
      sermon ? std::vector<exporting::Segment>{{20, 200}, {230, 400}, {430, 580}}
             : std::vector<exporting::Segment>{{5, 10}, {15, 20}, {25, 30}};
  // The card shows for three seconds in the first range; the appended clip follows one range.
  const double card_at = sermon ? 100 : 6;
  const exporting::Segment before_clip = sermon ? exporting::Segment{20, 200} : exporting::Segment{5, 15};
  Json cuts = Json::array();
  for (const auto& s : cut_list) cuts.push_back({{"start", s.start}, {"end", s.end}});
  auto request = [&](std::string name, Json extra) {
    Json r = {{"sourcePath", source.string()}, {"segments", cuts},   {"overlays", Json::array()},
              {"resolution", "source"},        {"outputDir", dir.string()}, {"outputName", name}};
    r.update(extra);
    return r;
  };
  auto base = [&](const exporting::ExportRequest& r, std::string name) {
    return exporting::plan_request(r, source, dir / (name + ".mp4"));
  };
  const fs::path camera_file = dir / "by_hand_track.cmd";
  std::vector<Case> cases{
      {"widescreen, three cuts, one card",
       request("wide", {{"overlays", {{{"pngBase64", codec::base64_encode(*files::read_file(png))},
                                       {"startTime", card_at}, {"endTime", card_at + 3}}}}}),
       [&](const exporting::ExportRequest& r) {
         auto c = base(r, "wide_by_hand");
         c.overlays = {{png, card_at, card_at + 3}};
         return exporting::compose_args(c);
       }},
      {"vertical, three cuts, following", request("tall", {{"format", "mobile"}, {"mobileFraming", "follow"}}),
       [&](const exporting::ExportRequest& r) {
         auto c = base(r, "tall_by_hand");
         c.width = size->first;
         c.height = size->second;
         c.fps = fps;
         c.framing = exporting::Framing::Follow;
         std::uint32_t cw = exporting::crop_width(c.height);
         std::ofstream(camera_file) << track::command_file(camera, c.width, cw, cut_list);
         c.camera_file = camera_file;
         c.crop_x = track::initial_crop_x(camera, c.width, cw, cut_list);
         return exporting::compose_args(c);
       }},
      {"one cut and an appended clip",
       request("clip", {{"segments", {{{"start", before_clip.start}, {"end", before_clip.end}}}},
                        {"extraClips", {clip.string()}}}),
       [&](const exporting::ExportRequest& r) {
         auto c = base(r, "clip_by_hand");
         c.clips = {{clip, clip_length, true}};
         c.width = size->first;
         c.height = size->second;
         c.fps = fps;
         c.length = before_clip.end - before_clip.start + clip_length;
         return exporting::compose_args(c);
       }},
  };

  // Opened first, as the window opens it before any export.
  {
    shell::HeadlessApp app;
    std::promise<Answer> opened;
    route(app, "load_local", json::dump({{"path", source.string()}}), [&](Answer a) { opened.set_value(a); });
    Answer a = opened.get_future().get();
    if (!a.ok) {
      std::fprintf(stderr, "load_local failed: %s\n", a.text.c_str());
      return 1;
    }
  }

  double kept = 0;
  for (const auto& s : cut_list) kept += s.end - s.start;
  std::printf("video %s (%.1f s, %s), the %s edit: three ranges keeping %.0f s, one card; the clip after %.0f s\n",
              source.c_str(), facts.duration.value_or(0), frame.c_str(), edit.c_str(), kept,
              before_clip.end - before_clip.start);
  bench::print_load("at the start");
  for (const auto& c : cases) {
    if (c.name.find(only) == std::string::npos) continue;
    auto decoded = json::read<exporting::ExportRequest>(c.request);
    if (!decoded) {
      std::fprintf(stderr, "%s: %s\n", c.name.c_str(), decoded.error().c_str());
      return 1;
    }
    const std::vector<std::string> args = c.by_hand(*decoded);
    // Each job's own time beside its render: its wall time less its render's.
    std::vector<double> around;
    auto result = bench::Pairs::run(
        pairs, "the export job",
        [&] {
          const auto from = log_size(runs_log);
          const double wall = through_the_job(c.request);
          if (wall < 0) return false;
          around.push_back(wall - noted_run(runs_log, from, "/.homilux-job_"));
          return true;
        },
        "ffmpeg by hand", [&] { return ffmpeg_run(ffmpeg, args); });
    result.print(c.name.c_str(), "job", "hand");
    std::string each;
    for (double t : around) each += fmt::format(" {:.3f}", t);
    std::printf("%-34s the job around its render, in the same run: %.3f s (median; each:%s)\n", "",
                bench::median(around), each.c_str());
    std::fflush(stdout);
    if (same) {
      auto again = bench::Pairs::run(
          pairs, "ffmpeg by hand", [&] { return ffmpeg_run(ffmpeg, args); }, "ffmpeg by hand again",
          [&] { return ffmpeg_run(ffmpeg, args); });
      again.print("  the run by hand against itself", "hand", "again");
    }
  }
  bench::print_load("at the end");
  fs::remove_all(dir);
  fs::remove_all(runs_log.parent_path());
  return 0;
}
