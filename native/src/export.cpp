// The export: the request and its checks, the filter graph, the render job and its folders.
#include "export.h"
#include "export_graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "ffmpeg.h"
#include "proc.h"
#include "project.h"
#include "track.h"
#include "opened.h"
#include "util/cache.h"
#include "util/codec.h"
#include "util/files.h"
#include "util/tasks.h"
#include "util/text.h"

namespace hx::exporting {

namespace fs = std::filesystem;

namespace {

// What a file name keeps: the letters and digits of every script, the marks written with them
// (accents, vowel signs), and '-'. Everything else (path separators, dots, control characters,
// NUL, spaces, punctuation) becomes '_', so a cleaned name never leaves its folder, never hides,
// and reads in the title's own script.
bool name_char(char32_t c) { return c == '-' || text::is_alphanumeric(c) || text::is_mark(c); }

Status create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Could not create {}: {}", text::path_text(dir), ec.message()));
  return ok();
}

// ---- pieces of the argument list ----

// {:.3}-style numbers: exactly `digits` decimals.
std::string fixed(double v, int digits) { return fmt::format("{:.{}f}", v, digits); }

// The shortest decimal that reads back as the same number, never with an exponent.
std::string shortest(double v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, r.ptr);
}

bool is_input_label(std::string_view label) { return label.find(':') != std::string_view::npos; }
std::string map_label(const std::string& label) { return is_input_label(label) ? label : "[" + label + "]"; }

// Silence of `seconds` as one more input, standing in for a missing sound track.
void add_silent_input(std::vector<std::string>& args, double seconds) {
  args.insert(args.end(),
              {"-f", "lavfi", "-t", fixed(seconds, 3), "-i", "anullsrc=channel_layout=stereo:sample_rate=48000"});
}

// The widescreen output's size for a named resolution; none keeps the source's.
std::optional<std::pair<int, int>> widescreen_size(std::string_view resolution) {
  if (resolution == "1080p") return std::pair{1920, 1080};
  if (resolution == "720p") return std::pair{1280, 720};
  if (resolution == "540p") return std::pair{960, 540};
  if (resolution == "480p") return std::pair{854, 480};
  return std::nullopt;
}

// "-filter_complex" with the finished graph and the maps of its picture and sound; nothing
// when no stage wrote a chain.
std::vector<std::string> graph_args(FilterGraph g, const RenderPlan& p) {
  if (g.chains.empty()) return {};
  while (!g.chains.empty() && g.chains.back() == ';') g.chains.pop_back();
  std::vector<std::string> args{"-filter_complex", g.chains, "-map", map_label(g.video)};
  // A source without sound whose audio no stage touched simply has none to map.
  if (!p.muted && !(g.audio == "0:a" && !p.source_has_audio)) args.insert(args.end(), {"-map", map_label(g.audio)});
  return args;
}

// ---- the job: scratch files, measuring, progress, and everything before the run ----

Status write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return fail(std::error_code(errno, std::generic_category()).message());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  return ok();
}

// How far a child has read `file`: the offset of the descriptor it holds on it, as the kernel
// shows it under /proc. `fd` remembers the descriptor once found (-1 before). Nothing when the
// child holds no such descriptor or /proc cannot tell.
std::optional<std::uintmax_t> read_offset(int pid, const fs::path& file, int& fd) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::error_code ec;
  if (fd < 0) {
    for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(it->path(), link_ec) != file || link_ec) continue;
      int n = 0;
      std::string name = it->path().filename().string();
      if (std::from_chars(name.data(), name.data() + name.size(), n).ec != std::errc()) continue;
      fd = n;
      break;
    }
    if (fd < 0) return std::nullopt;
  }
  std::ifstream info(proc / "fdinfo" / std::to_string(fd));
  for (std::string line; std::getline(info, line);) {
    if (!line.starts_with("pos:")) continue;
    std::size_t i = 4;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::uintmax_t pos = 0;
    if (std::from_chars(line.data() + i, line.data() + line.size(), pos).ec != std::errc()) return std::nullopt;
    return pos;
  }
  return std::nullopt;
}

// The length of a file whose container states none (a raw stream, a live-recorded WebM):
// decoded to the end, the last "time=" ffmpeg reports. On a long recording that takes minutes,
// so at each of ffmpeg's progress lines on_read hears the share of the file read so far (0..1),
// or nothing when that cannot be seen. None when the whole decode names no time; fails with
// ffmpeg's own account when it cannot decode the file, or cannot be found.
Result<std::optional<double>> decoded_length(const fs::path& path,
                                             const std::function<void(std::optional<double>)>& on_read) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  const bool sized = !ec && size > 0;
  fs::path target = fs::canonical(path, ec);
  if (ec) target.clear();
  int pid = -1, fd = -1;
  std::optional<double> last;
  HX_CHECK(ffmpeg::run_reading(
      {"-nostdin", "-i", text::path_text(path), "-map", "0:v:0?", "-map", "0:a:0?", "-f", "null", "-"},
      [&](std::string_view line) {
        if (line.find("time=") == std::string_view::npos) return;
        last = ffmpeg::parse_timestamp_after(line, "time=");
        std::optional<double> share;
        if (sized && !target.empty() && pid > 0) {
          if (auto at = read_offset(pid, target, fd))
            share = std::min(static_cast<double>(*at) / static_cast<double>(size), 1.0);
        }
        on_read(share);
      },
      [&](int child) { pid = child; }));
  if (!last || *last <= 0) return std::optional<double>{};
  return last;
}

class Job {
 public:
  Job(App& app, std::string id, const fs::path& scratch) : app_(app), id_(std::move(id)), scratch_(scratch) {}

  fs::path scratch_file(const std::string& suffix) const { return scratch_ / (id_ + suffix); }
  // Remembered at once, so a half-written file is removed as well.
  void wrote(const fs::path& p) { written_.push_back(p); }

  void progress(int value) {
    // Once a file has been measured the bar never steps back: the measuring has shown its
    // leading share, and what comes after starts within it.
    if (steady_) value = std::max(value, shown_);
    shown_ = std::max(shown_, value);
    send("export-progress", json::write(ExportProgress{id_, static_cast<std::uint32_t>(value)}));
  }
  // Measuring by decoding, read up to `share` (nothing when unknown): the first tenth of the bar.
  void measuring(std::optional<double> share) {
    steady_ = true;
    measured_ = true;
    progress(share ? std::min(static_cast<int>(*share * kMeasureShare), kMeasureShare - 1) : 0);
  }
  // Where ffmpeg's own percents start.
  int render_base(bool follow) const { return follow ? 20 : measured_ ? kMeasureShare : 0; }

  // The job's one end: the first of done and failed is sent, any later one is not.
  void done(const fs::path& output) {
    if (ended_) return;
    ended_ = true;
    clean_up();
    send("export-done", json::write(ExportDone{id_, text::path_text(output)}));
  }
  void failed(const std::string& message) {
    if (ended_) return;
    ended_ = true;
    clean_up();
    // A pack folder this export was the first to write into goes again, before the page hears.
    if (!folder_.empty()) unmake_empty_pack_folder(folder_);
    send("export-failed", json::write(ExportFailed{id_, message}));
  }
  bool ended() const { return ended_; }
  // The folder the output goes to.
  void writes_into(const fs::path& folder) { folder_ = folder; }

 private:
  void clean_up() {
    for (const auto& p : written_) {
      std::error_code ec;
      fs::remove(p, ec);
    }
    written_.clear();
  }
  // Events that cannot be delivered are dropped; they never end the job.
  void send(EventName name, const Json& payload) {
    try {
      app_.emit(name, payload);
    } catch (...) {
    }
  }

  static constexpr int kMeasureShare = 10;

  App& app_;
  std::string id_;
  fs::path scratch_;
  fs::path folder_;
  std::vector<fs::path> written_;
  bool ended_ = false;
  bool steady_ = false;
  bool measured_ = false;
  int shown_ = 0;
};

// The overlay images, written out for ffmpeg to read.
Result<std::vector<StagedOverlay>> stage_overlays(Job& job, const std::vector<OverlayPayload>& overlays) {
  std::vector<StagedOverlay> staged;
  for (std::size_t k = 0; k < overlays.size(); ++k) {
    std::string_view data = overlays[k].png_base64;
    constexpr std::string_view prefix = "data:image/png;base64,";
    if (data.starts_with(prefix)) data.remove_prefix(prefix.size());
    auto bytes = codec::base64_decode(data);
    if (!bytes) return fail(fmt::format("Overlay {} was not valid PNG data: {}", k, bytes.error()));
    fs::path png = job.scratch_file(fmt::format("_ov_{}.png", k));
    job.wrote(png);
    if (auto w = write_bytes(png, *bytes); !w) return fail(fmt::format("Could not stage overlay {}: {}", k, w.error()));
    staged.push_back({png, overlays[k].start_time, overlays[k].end_time});
  }
  return staged;
}

// What ffmpeg can tell of a file, asked on a thread of its own and waited for where it is used.
// Each question is a whole ffmpeg start; asked one after another, the source's and every
// clip's would add up to a fixed wait in front of every render. Only regular files are asked
// about (reading a pipe or a device could block for good); any other path answers nothing.
using Probed = std::shared_future<ffmpeg::MediaInfo>;
// Facts already in hand, as an answer.
Probed known(const ffmpeg::MediaInfo& facts) {
  std::promise<ffmpeg::MediaInfo> given;
  given.set_value(facts);
  return given.get_future().share();
}

Probed probe_soon(const fs::path& path) {
  if (!files::is_regular_file(path)) return known({});
  return tasks::start_blocking([path] { return ffmpeg::probe(path); }).share();
}

bool answered(const Probed& probe) { return probe.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

// One appended clip: its sound and its length, decoded to the end when its header states none.
Result<ClipInput> clip_input(Job& job, const std::string& clip, const Probed& probed) {
  fs::path path = clip;
  if (!files::is_regular_file(path)) return fail(fmt::format("Clip \"{}\" is no longer on disk", clip));
  const ffmpeg::MediaInfo info = probed.get();
  ClipInput in{path, 0, info.has_audio};
  if (info.duration) {
    in.duration = *info.duration;
    return in;
  }
  auto measured = decoded_length(path, [&](auto share) { job.measuring(share); });
  if (measured && *measured) {
    in.duration = **measured;
  } else if (!in.has_audio) {
    // Its silent sound track would have no end, and neither would the render.
    if (!measured) return fail(measured.error());
    return fail(fmt::format("Could not read how long the clip \"{}\" is", clip));
  }
  return in;
}

// The music as it is mixed, or none when its range is empty; the file must exist either way.
Result<std::optional<MusicUse>> music_use(const MusicTrackPayload& m) {
  if (!files::is_regular_file(m.source_path))
    return fail(fmt::format("The background music file \"{}\" is no longer on disk", m.source_path));
  double start = std::max(m.start_time, 0.0);
  double duration = std::max(m.end_time - start, 0.0);
  if (!(duration > 0)) return std::optional<MusicUse>{};
  return std::optional<MusicUse>(MusicUse{m.source_path, start, duration, std::max(m.volume, 0.0)});
}

// The captions document, written out for the subtitles filter.
Result<fs::path> stage_captions(Job& job, std::string_view captions) {
  if (!ffmpeg::has_filter("subtitles"))
    return fail(fmt::format(
        "Burning captions needs ffmpeg's subtitles filter, which this ffmpeg build does not include. Install it "
        "with `{}` and try again, or export with captions turned off.",
        ffmpeg::kInstallCommand));
  fs::path ass = job.scratch_file("_captions.ass");
  job.wrote(ass);
  if (auto w = write_bytes(ass, captions); !w) return fail(fmt::format("Could not stage the captions: {}", w.error()));
  return ass;
}

// Everything up to the run once the cards are staged: the remaining scratch files written, the
// plan settled from what ffmpeg told of the source (`info`) and of the clips; the failure
// message when the job cannot get there. The checks run in the order the user should hear of
// them: (cards,) clips, the source's size, tracking, music, the source's length, the camera
// commands, captions.
Result<RenderPlan> prepare(App& app, Job& job, const ExportRequest& r, const fs::path& source,
                           const fs::path& output, const std::vector<StagedOverlay>& overlays,
                           const ffmpeg::MediaInfo& info, const std::vector<Probed>& clip_probes) {
  RenderPlan p = plan_request(r, source, output);
  p.overlays = overlays;

  // The output's length: the kept footage (the whole source when nothing is cut), counted
  // exactly as the cut takes it so progress reaches its end, then every clip.
  if (r.segments.empty()) {
    p.length = info.duration.value_or(0);
  } else {
    for (const auto& seg : r.segments) {
      auto [start, end] = effective(seg);
      p.length += end - start;
    }
  }
  if (keeps_nothing(r.segments, info.duration)) return fail(std::string(kNothingKept));
  const auto clips = r.extra_clips.value_or(std::vector<std::string>{});
  for (std::size_t k = 0; k < clips.size(); ++k) {
    HX_TRY(ClipInput in, clip_input(job, clips[k], clip_probes[k]));
    p.length += in.duration;
    p.clips.push_back(std::move(in));
  }

  // Vertical framing and appended clips are fitted to the source's frame size and rate.
  if (r.mobile() || !p.clips.empty()) {
    if (!info.dimensions)
      return fail(ffmpeg::find_ffmpeg() ? "Could not read this video's dimensions" : std::string(ffmpeg::kNotFound));
    p.width = info.dimensions->first;
    p.height = info.dimensions->second;
    p.fps = info.fps.value_or(30);
  }
  p.framing = choose_framing(r, p.width, p.height);

  // The camera path of a vertical export that follows the preacher (the first fifth of the bar).
  std::vector<track::TrackPoint> camera;
  if (p.framing == Framing::Follow) {
    auto found = track::camera_path(app, source, [&](int a) { job.progress(a / 5); }, info.duration);
    if (!found) return fail(fmt::format("Could not track the preacher: {}", found.error()));
    camera = std::move(found).value();
  }

  // Background music, checked even when its range leaves nothing to play.
  if (r.music_track) {
    HX_TRY(p.music, music_use(*r.music_track));
  }

  // A source without sound: its silent stand-in needs the source's length.
  p.source_has_audio = info.has_audio;
  if (!p.source_has_audio && reads_source_audio(p)) {
    auto length = info.duration;
    if (!length) {
      HX_TRY(length, decoded_length(source, [&](auto share) { job.measuring(share); }));
    }
    if (!length) return fail("Could not read how long this video is");
    p.source_duration = *length;
  }

  // The camera path as crop commands on the output timeline.
  if (p.framing == Framing::Follow) {
    std::uint32_t cw = crop_width(p.height);
    p.camera_file = job.scratch_file("_track.cmd");
    job.wrote(p.camera_file);
    if (auto w = write_bytes(p.camera_file, track::command_file(camera, p.width, cw, r.segments)); !w)
      return fail(fmt::format("Could not stage the camera track: {}", w.error()));
    p.crop_x = track::initial_crop_x(camera, p.width, cw, r.segments);
  }

  // Captions only when the document holds something besides white space.
  if (r.captions_ass && !text::trim(*r.captions_ass).empty()) {
    HX_TRY(p.captions_file, stage_captions(job, text::trim(*r.captions_ass)));
  }

  p.graph_file = job.scratch_file("_graph.txt");
  job.wrote(p.graph_file);
  p.progress_base = job.render_base(p.framing == Framing::Follow);
  return p;
}

// A widescreen export of kept ranges without appended clips needs to know only two things of
// its source before the render: that it has sound, and that the ranges hold some of it. Nearly
// every source does both, so such a render starts on that guess while ffmpeg is still being
// asked (an ffmpeg start costs a noticeable part of a second before it reads a byte), and the
// answer only confirms it.
bool renders_before_the_answer(const ExportRequest& r) {
  return !r.mobile() && r.extra_clips.value_or(std::vector<std::string>{}).empty() && !r.segments.empty();
}
bool guess_holds(const ExportRequest& r, const ffmpeg::MediaInfo& info) {
  return info.has_audio && !keeps_nothing(r.segments, info.duration);
}

// Runs ffmpeg for the plan, each of its percents handed to `show` as the bar's value above the
// plan's base.
Status run_plan(const RenderPlan& plan, const std::function<void(int)>& show, RunWatch& watch,
                const std::function<bool()>& stop = {}) {
  watch = RunWatch{};
  const int base = plan.progress_base;
  auto args = compose_args(plan);
  if (!plan.graph_file.empty()) {
    if (auto w = graph_into_file(args, plan.graph_file); !w)
      return fail(fmt::format("Could not stage the filter graph: {}", w.error()));
  }
  return ffmpeg::run_with_progress(
      args, plan.length, [&](int p) { show(base + (100 - base) * p / 100); }, stop,
      [&watch](std::string_view line) { watch.see(line); });
}

}  // namespace

Result<ExportRequest> ExportRequest::from_json(const Json& j) {
  // A request longer than any real edit is refused before its lists are read (5,000 overlay
  // images would take minutes to stage).
  if (j.is_object()) {
    for (auto [key, what, most] : {std::tuple{"segments", "segments", kMaxSegments}, {"overlays", "overlays", kMaxOverlays}}) {
      auto it = j.find(key);
      if (it != j.end() && it->is_array() && it->size() > most)
        return fail(fmt::format("the edit has {} {}, more than the {} an export takes", it->size(), what, most));
    }
  }
  HX_TRY(auto r, json::read_record<ExportRequest>(j));
  // These default when absent, but a null is a value of the wrong type.
  for (std::string_view key : {"normalizeAudio", "muteAudio"}) {
    auto it = j.find(std::string(key));
    if (it != j.end() && it->is_null()) return json::invalid_type(*it, "a boolean");
  }
  if (auto it = j.find("extraClips"); it != j.end() && it->is_null())
    return json::invalid_type(*it, "a sequence");
  // No encoder makes anything of these; refused here rather than quietly replaced.
  if (r.frame_rate && !(*r.frame_rate > 0))
    return fail(fmt::format("a frame rate of {} frames a second cannot be rendered; give one above 0, or none to "
                            "keep the video's own",
                            shortest(*r.frame_rate)));
  // Far beyond any camera or screen; a rate of a billion would render for ever.
  if (r.frame_rate && *r.frame_rate > kMaxFrameRate)
    return fail(fmt::format("a frame rate of {} frames a second cannot be rendered; give one of at most {}, or "
                            "none to keep the video's own",
                            shortest(*r.frame_rate), shortest(kMaxFrameRate)));
  if (r.video_bitrate_kbps && *r.video_bitrate_kbps == 0)
    return fail("a video bitrate of 0 kbit/s cannot be rendered; give one above 0, or none for 6 Mbit/s");
  return r;
}

// ---- framing and filter texts ----

std::uint32_t crop_width(std::uint32_t height) {
  return static_cast<std::uint32_t>(2 * ((static_cast<std::uint64_t>(height) * 9) / 32));
}

Framing choose_framing(const ExportRequest& request, std::uint32_t width, std::uint32_t height) {
  if (!request.mobile()) return Framing::Widescreen;
  if (crop_width(height) >= width) return Framing::Pad;
  if (choice(request.mobile_framing) == MobileFraming::Center) return Framing::Center;
  return Framing::Follow;
}

std::string escape_filter_path(std::string_view path) {
  auto escape = [](std::string_view in, std::string_view specials) {
    std::string out;
    out.reserve(in.size() * 2);
    for (char c : in) {
      if (specials.find(c) != std::string_view::npos) out.push_back('\\');
      out.push_back(c);
    }
    return out;
  };
  return escape(escape(path, "':\\"), "',:;[\\]");
}

std::pair<std::string, std::string> subtitles_stage(std::string_view input_label, const fs::path& captions_file) {
  return {fmt::format("[{}]subtitles=filename={}[vsubs];", input_label,
                      escape_filter_path(text::path_text(captions_file))),
          "vsubs"};
}

std::pair<std::string, std::string> loudness_stage(std::string_view input_label) {
  return {fmt::format("[{}]loudnorm=I=-16:TP=-1.5:LRA=11[anorm];", input_label), "anorm"};
}

// ---- the plan and its graph ----

RenderPlan plan_request(const ExportRequest& r, const fs::path& source, const fs::path& output) {
  RenderPlan p;
  p.source = source;
  p.output = output;
  p.segments = r.segments;
  p.widescreen_size = widescreen_size(r.resolution);
  p.animation = choice(r.overlay_animation);
  p.muted = r.muted();
  p.normalize = r.normalize() && !p.muted;
  if (double volume = r.video_volume.value_or(1.0); std::abs(volume - 1.0) > 0.01) p.volume = volume;
  p.hevc = choice(r.video_codec) == VideoCodec::Hevc;
  if (r.video_bitrate_kbps && *r.video_bitrate_kbps != 0) p.video_bitrate = fmt::format("{}k", *r.video_bitrate_kbps);
  if (r.frame_rate && *r.frame_rate > 0) p.frame_rate = *r.frame_rate;
  p.audio_codec = choice(r.audio_codec);
  if (r.audio_bitrate_kbps && *r.audio_bitrate_kbps != 0) p.audio_bitrate_kbps = *r.audio_bitrate_kbps;
  return p;
}

bool reads_source_audio(const RenderPlan& p) {
  return !p.segments.empty() || !p.clips.empty() || p.volume || p.music || p.normalize;
}

GraphInputs input_args(const RenderPlan& p) {
  GraphInputs in;
  in.args = {"-y", "-i", text::path_text(p.source)};
  int next = 1;
  for (const auto& ov : p.overlays) {
    in.args.insert(in.args.end(), {"-i", text::path_text(ov.png)});
    ++next;
  }
  for (const auto& clip : p.clips) {
    in.args.insert(in.args.end(), {"-i", text::path_text(clip.path)});
    GraphInputs::Clip streams{next, next};
    ++next;
    if (!clip.has_audio) {
      add_silent_input(in.args, clip.duration);
      streams.audio = next++;
    }
    in.clips.push_back(streams);
  }
  if (p.music) {
    in.args.insert(in.args.end(), {"-i", text::path_text(p.music->path)});
    in.music = next++;
  }
  if (!p.source_has_audio && reads_source_audio(p)) {
    // A recording without sound: silence of the source's length takes the place of its audio.
    add_silent_input(in.args, p.source_duration);
    in.source_audio = fmt::format("{}:a", next++);
  }
  return in;
}

void cut_stage(FilterGraph& g, const std::vector<Segment>& segments) {
  if (segments.empty()) return;
  std::string join;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    auto [s, e] = effective(segments[i]);
    g.chains += fmt::format("[{}]trim=start={}:end={},setpts=PTS-STARTPTS[v{}];", g.video, fixed(s, 3), fixed(e, 3), i);
    g.chains +=
        fmt::format("[{}]atrim=start={}:end={},asetpts=PTS-STARTPTS[a{}];", g.audio, fixed(s, 3), fixed(e, 3), i);
    join += fmt::format("[v{0}][a{0}]", i);
  }
  g.chains += fmt::format("{}concat=n={}:v=1:a=1[vcut][acut];", join, segments.size());
  g.video = "vcut";
  g.audio = "acut";
}

void clips_stage(FilterGraph& g, const RenderPlan& p, const std::vector<GraphInputs::Clip>& clips) {
  if (clips.empty()) return;
  // Every piece is brought to the sermon's frame, so concat sees one shape throughout.
  auto piece = [&](const std::string& video, const std::string& audio, std::size_t j) {
    g.chains += fmt::format(
        "[{0}]scale={1}:{2}:force_original_aspect_ratio=decrease,pad={1}:{2}:(ow-iw)/2:(oh-ih)/2,setsar=1,fps={3},"
        "format=yuv420p,setpts=PTS-STARTPTS[seqv{4}];",
        video, p.width, p.height, fixed(p.fps, 3), j);
    g.chains += fmt::format(
        "[{}]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,asetpts=PTS-STARTPTS[seqa{}];", audio, j);
  };
  std::string join = "[seqv0][seqa0]";
  piece(g.video, g.audio, 0);
  for (std::size_t j = 1; j <= clips.size(); ++j) {
    piece(fmt::format("{}:v", clips[j - 1].video), fmt::format("{}:a", clips[j - 1].audio), j);
    join += fmt::format("[seqv{0}][seqa{0}]", j);
  }
  g.chains += fmt::format("{}concat=n={}:v=1:a=1[vseq][aseq];", join, clips.size() + 1);
  g.video = "vseq";
  g.audio = "aseq";
}

void framing_stage(FilterGraph& g, const RenderPlan& p) {
  switch (p.framing) {
    case Framing::Widescreen:
      if (p.widescreen_size) {
        g.chains += fmt::format(
            "[{0}]scale={1}:{2}:force_original_aspect_ratio=decrease:force_divisible_by=2,"
            "pad={1}:{2}:(ow-iw)/2:(oh-ih)/2[vscale];",
            g.video, p.widescreen_size->first, p.widescreen_size->second);
        g.video = "vscale";
      }
      return;
    case Framing::Follow:
      g.chains += fmt::format(
          "[{}]sendcmd=f={},crop=w=2*floor(ih*9/32):h=ih:x={}:y=0,scale=1080:1920,setsar=1[vmobile];", g.video,
          escape_filter_path(text::path_text(p.camera_file)), fixed(p.crop_x, 1));
      break;
    case Framing::Center:
      g.chains +=
          fmt::format("[{}]crop=w=2*floor(ih*9/32):h=ih:x=(iw-ow)/2:y=0,scale=1080:1920,setsar=1[vmobile];", g.video);
      break;
    case Framing::Pad:
      g.chains += fmt::format(
          "[{}]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2,"
          "setsar=1[vmobile];",
          g.video);
      break;
  }
  g.video = "vmobile";
}

void volume_stage(FilterGraph& g, double volume) {
  g.chains += fmt::format("[{}]volume={}[avol];", g.audio, fixed(volume, 2));
  g.audio = "avol";
}

void music_stage(FilterGraph& g, const MusicUse& music, int input, double length) {
  g.chains += fmt::format("[{}:a]atrim=start=0:end={},asetpts=PTS-STARTPTS,volume={}", input, fixed(music.duration, 3),
                          fixed(music.volume, 2));
  if (music.start > 0.001) g.chains += fmt::format(",adelay=delays={}:all=1", std::llround(music.start * 1000));
  g.chains += "[amusic];";
  // With the picture taken straight from the file, ffmpeg 5.1 feeds the mix too little of
  // the sermon's sound and it falls silent early; through the graph it is read in step.
  if (g.video == "0:v") {
    g.chains += "[0:v]null[vsrc];";
    g.video = "vsrc";
  }
  // The mix ends a little before the picture; padded and cut to the output's length, both
  // end together.
  std::string hold = length > 0 ? fmt::format(",apad=whole_dur={0},atrim=end={0}", fixed(length, 3)) : "";
  g.chains += fmt::format("[{}][amusic]amix=inputs=2:duration=first:normalize=0{}[amixed];", g.audio, hold);
  g.audio = "amixed";
}

void overlays_stage(FilterGraph& g, const RenderPlan& p) {
  const bool animated = p.animation != OverlayAnimation::None;
  // The cards are drawn at the source's frame size; a smaller widescreen output gets them
  // fitted and centred exactly as the picture was, transparent where padded.
  const auto fitted = p.framing == Framing::Widescreen ? p.widescreen_size : std::nullopt;
  const std::string fit =
      fitted ? fmt::format(",scale={0}:{1}:force_original_aspect_ratio=decrease:force_divisible_by=2,"
                           "pad={0}:{1}:(ow-iw)/2:(oh-ih)/2:color=black@0",
                           fitted->first, fitted->second)
             : "";
  for (std::size_t i = 0; i < p.overlays.size(); ++i) {
    const auto& ov = p.overlays[i];
    const std::size_t input = i + 1;
    std::string out = i + 1 == p.overlays.size() ? "vout" : fmt::format("vov{}", i);
    // Fades of up to 0.4 s each way, shorter on a brief card but never under 0.05 s.
    double d = std::max(std::min((ov.end_time - ov.start_time) * 0.5, 0.4), 0.05);
    std::string card = fmt::format("{}:v", input);
    if (animated) {
      double fade_out = std::max(ov.end_time - d, ov.start_time);
      g.chains += fmt::format(
          "[{}:v]format=rgba{},loop=loop=-1:size=1:start=0,setpts=N/FRAME_RATE/TB,trim=end={},fade=t=in:st={}:d={}:"
          "alpha=1,fade=t=out:st={}:d={}:alpha=1[fov{}];",
          input, fit, fixed(ov.end_time + 0.5, 3), fixed(ov.start_time, 3), fixed(d, 3), fixed(fade_out, 3),
          fixed(d, 3), i);
      card = fmt::format("fov{}", i);
    } else if (fitted) {
      g.chains += fmt::format("[{}:v]format=rgba{}[fov{}];", input, fit, i);
      card = fmt::format("fov{}", i);
    }
    // A sliding card rises into place over its fade-in.
    std::string y =
        p.animation == OverlayAnimation::Slide
            ? fmt::format("y='max(0\\,(1-min(1\\,(t-{})/{}))*h*0.05)'", fixed(ov.start_time, 3), fixed(d, 3))
            : "y=0";
    // A looped card outlasts its end by half a second; repeating its last frame past the
    // picture's end would stretch the video with a frozen picture.
    g.chains += fmt::format("[{}][{}]overlay=x=0:{}{}:enable='between(t,{},{})'[{}];", g.video, card, y,
                            animated ? ":repeatlast=0" : "", fixed(ov.start_time, 3), fixed(ov.end_time, 3), out);
    g.video = out;
  }
}

std::vector<std::string> output_args(const RenderPlan& p) {
  auto args = video_encoder_args(p.hevc ? "hevc_videotoolbox" : "h264_videotoolbox", p.video_bitrate);
  if (p.frame_rate) args.insert(args.end(), {"-r", shortest(*p.frame_rate)});
  if (p.muted) {
    args.push_back("-an");
  } else if (p.audio_codec == AudioCodec::Alac) {
    args.insert(args.end(), {"-c:a", "alac"});
  } else {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", fmt::format("{}k", p.audio_bitrate_kbps)});
  }
  args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  if (p.normalize) args.insert(args.end(), {"-ar", "48000"});
  args.push_back(text::path_text(p.output));
  return args;
}

std::vector<std::string> compose_args(const RenderPlan& p) {
  GraphInputs in = input_args(p);
  FilterGraph g;
  g.audio = in.source_audio;
  cut_stage(g, p.segments);
  clips_stage(g, p, in.clips);
  framing_stage(g, p);
  if (p.volume) volume_stage(g, *p.volume);
  if (p.music) music_stage(g, *p.music, in.music, p.length);
  if (p.normalize) {
    auto [chain, label] = loudness_stage(g.audio);
    g.chains += chain;
    g.audio = label;
  }
  overlays_stage(g, p);
  // Captions are burnt in over everything else.
  if (p.captions_file) {
    auto [chain, label] = subtitles_stage(g.video, *p.captions_file);
    g.chains += chain;
    g.video = label;
  }
  // The audio chain of a muted export still has to end inside the graph.
  if (p.muted && !is_input_label(g.audio)) g.chains += fmt::format("[{}]anullsink;", g.audio);

  std::vector<std::string> args = std::move(in.args);
  auto graph = graph_args(std::move(g), p);
  auto output = output_args(p);
  args.insert(args.end(), graph.begin(), graph.end());
  args.insert(args.end(), output.begin(), output.end());
  return args;
}

Status graph_into_file(std::vector<std::string>& args, const fs::path& script) {
  auto at = std::find(args.begin(), args.end(), "-filter_complex");
  if (at == args.end() || at + 1 == args.end() || (at + 1)->size() <= kLongGraphBytes) return ok();
  HX_CHECK(write_bytes(script, *(at + 1)));
  *at = "-filter_complex_script";
  *(at + 1) = text::path_text(script);
  return ok();
}

// ---- folders and encoders ----

namespace {

// Makes a new file at the path and takes it away again: 0 when it could be made, else why not
// (errno). A file already there is never touched.
int try_creating(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(file.c_str());
  return 0;
}

// Whether the file system can hold the output's name, tried by making the file and taking it
// away again (a file already there holds its name): a name too long, or in characters the file
// system refuses, is refused before the render rather than after it. Any other trouble (a folder
// that cannot be written) is left to the render to report.
Status name_holds(const fs::path& output) {
  const int e = try_creating(output);
  if (e == 0) return ok();
  if (e != ENAMETOOLONG && e != EILSEQ && e != EINVAL) return ok();
  return fail(could_not_write(output, std::error_code(e, std::generic_category()).message()));
}

}  // namespace

std::string sanitise(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool only_underscores = true;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = text::next_code_point(name, i);
    if (name_char(c)) {
      text::append_utf8(out, c);
      only_underscores = false;
    } else {
      out.push_back('_');
    }
  }
  if (only_underscores) return "Homilux_export";
  return out;
}

Result<fs::path> default_export_dir(App& app) {
  if (auto videos = app.video_dir()) return *videos / "Homilux";
  // No configured video folder: the conventional one in the home folder.
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("No Movies folder available: HOME is not set");
  return fs::path(home) / "Videos" / "Homilux";
}

Result<fs::path> output_folder(App& app, const std::optional<std::string>& chosen, std::string_view subfolder) {
  fs::path folder;
  if (auto dir = text::trimmed(chosen)) {
    folder = *dir;
    // Never somewhere under whatever folder the application happened to start in.
    if (!folder.is_absolute()) return fail(fmt::format("{} is not a local folder path", *dir));
  } else {
    HX_TRY(folder, default_export_dir(app));
  }
  if (!subfolder.empty()) folder /= subfolder;
  HX_CHECK(create_folder(folder));
  return folder;
}

Status usable_output(const fs::path& output, const std::vector<fs::path>& inputs) {
  std::error_code folder_ec;
  if (fs::is_directory(output, folder_ec))
    return fail(fmt::format("{} is a folder", text::path_text(output.filename())));
  HX_CHECK(name_holds(output));
  for (const auto& input : inputs) {
    std::error_code ec;  // either missing: not the same file
    if (fs::equivalent(output, input, ec))
      return fail(fmt::format("Could not save {}: the export is made from that file; choose another name or folder",
                              text::path_text(output)));
  }
  if (files::read_only(output))
    return fail(fmt::format("Could not save {}: the file is read-only", text::path_text(output)));
  return ok();
}

Result<bool> may_replace(App& app, const fs::path& output, bool ask) {
  std::error_code ec;
  if (!ask || !fs::exists(fs::symlink_status(output, ec))) return true;
  auto replace = project::replace_confirmed(app, output);
  if (!replace) return fail(fmt::format("Could not save {}: {}", text::path_text(output), replace.error()));
  return *replace;
}

namespace {

// What a Publish Pack writes into its folder, after the name: the video (either container), the
// MP3, the thumbnail, the chapter list and the blog post.
constexpr std::array<std::string_view, 6> kPackFileEnds{".mp4", ".mov", ".mp3", "_thumbnail.png", "_chapters.txt",
                                                        "_blog.md"};

// Removes the folders a refused pack made, deepest first; only while they are empty.
void remove_made(const std::vector<fs::path>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

// The folders publish_dir made for packs, each with the folders it made around it (outermost
// first), until an export into it fails and finds it empty.
std::mutex pack_folders_mu;
std::map<fs::path, std::vector<fs::path>>& pack_folders() {
  static std::map<fs::path, std::vector<fs::path>> made;
  return made;
}

void remember_pack_folder(const std::vector<fs::path>& made) {
  std::lock_guard lock(pack_folders_mu);
  pack_folders()[made.back().lexically_normal()] = made;
}

}  // namespace

Result<std::string> publish_dir(App& app, std::string_view name, const std::optional<std::string>& base) {
  fs::path parent;
  if (auto dir = text::trimmed(base)) {
    parent = *dir;
    if (!parent.is_absolute()) return fail(fmt::format("{} is not a local folder path", *dir));
  } else {
    HX_TRY(parent, default_export_dir(app));
  }
  // The folders made here, outermost first, so that a refused pack can take them away again.
  std::vector<fs::path> made;
  for (fs::path p = parent; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec)) || p == p.parent_path()) break;
    made.insert(made.begin(), p);
  }
  for (const auto& dir : made) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      std::string why = std::error_code(errno, std::generic_category()).message();
      remove_made(made);
      return fail(fmt::format("Could not create {}: {}", text::path_text(dir), why));
    }
  }
  // A new folder of its own: a name already taken, by an earlier pack or anything else, is
  // left as it is and the next number tried.
  const std::string stem = sanitise(name);
  fs::path folder;
  for (int n = 1;; ++n) {
    folder = parent / (n == 1 ? stem : fmt::format("{} ({})", stem, n));
    if (::mkdir(folder.c_str(), 0755) == 0) break;
    if (errno == EEXIST) continue;
    std::string why = std::error_code(errno, std::generic_category()).message();
    remove_made(made);
    return fail(fmt::format("Could not create {}: {}", text::path_text(folder), why));
  }
  made.push_back(folder);
  // Each file is made and taken away again before anything is rendered, so a name the file
  // system refuses (too long, say) stops the pack before it has written anything.
  for (std::string_view end : kPackFileEnds) {
    const fs::path file = folder / (stem + std::string(end));
    if (const int e = try_creating(file)) {
      remove_made(made);
      return fail(fmt::format("Could not write {}: {}", text::path_text(file),
                              std::error_code(e, std::generic_category()).message()));
    }
  }
  remember_pack_folder(made);
  return text::path_text(folder);
}

std::string video_encoder(std::string_view name) {
#ifdef __APPLE__
  return std::string(name);
#else
  if (name == "h264_videotoolbox") return "libx264";
  if (name == "hevc_videotoolbox") return "libx265";
  return std::string(name);
#endif
}

std::vector<std::string> video_encoder_args(std::string_view name, std::string_view bitrate) {
  std::string encoder = video_encoder(name);
  std::vector<std::string> args{"-c:v", encoder};
  // Software encoders at their default presets are several times slower than the hardware
  // ones the page's choices were made for; these presets keep exports near real time.
  if (encoder == "libx264") args.insert(args.end(), {"-preset", "veryfast"});
  if (encoder == "libx265") args.insert(args.end(), {"-preset", "ultrafast"});
  if (name == "hevc_videotoolbox") {
    // Apple players only take HEVC in MP4/MOV under this tag.
    args.insert(args.end(), {"-tag:v", "hvc1"});
    if (encoder == "hevc_videotoolbox") args.insert(args.end(), {"-allow_sw", "1"});
  }
  args.insert(args.end(), {"-b:v", std::string(bitrate)});
  return args;
}

// ---- the job's run, its ids and the commands ----

namespace {

// The newest export that has written each output file, by the number of its job id (ids grow
// within a process in the order the exports are started).
class OutputClaims {
 public:
  // The lock is held across the rename, so a newer export finishing at the same moment cannot
  // be overwritten.
  Result<bool> rename_unless_newer_written(const fs::path& partial, const fs::path& output, std::uint64_t job) {
    std::lock_guard lock(mu_);
    auto& newest = written_[key(output)];
    if (newest > job) return false;
    std::error_code ec;
    fs::rename(partial, output, ec);
    if (ec) return fail(ec.message());
    newest = job;
    return true;
  }

 private:
  static fs::path key(const fs::path& output) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(output, ec);
    return ec ? output.lexically_normal() : canonical;
  }

  std::mutex mu_;
  std::map<fs::path, std::uint64_t> written_;
};

OutputClaims& output_claims() {
  static OutputClaims claims;
  return claims;
}

// The number of "job_<n>"; an id of another shape (a direct call) takes a fresh one.
std::uint64_t job_number(std::string_view job_id) {
  auto digits = [](std::string_view id) -> std::optional<std::uint64_t> {
    if (!id.starts_with("job_")) return std::nullopt;
    id.remove_prefix(4);
    std::uint64_t n = 0;
    auto r = std::from_chars(id.data(), id.data() + id.size(), n);
    if (r.ec != std::errc() || r.ptr != id.data() + id.size()) return std::nullopt;
    return n;
  };
  if (auto n = digits(job_id)) return *n;
  return *digits(next_job_id());
}

}  // namespace

OutputClaim::OutputClaim(fs::path output, std::string_view job_id)
    : output_(std::move(output)), job_(job_number(job_id)) {}

Result<bool> OutputClaim::take(const fs::path& partial) const {
  return output_claims().rename_unless_newer_written(partial, output_, job_);
}

std::string OutputClaim::superseded() const {
  return fmt::format("This export was not saved: a newer export to {} was started after it.",
                     text::path_text(output_));
}

namespace {

// "{stem} ({n}){ext}" beside `wanted`; the first is `wanted` itself.
fs::path numbered(const fs::path& wanted, int n) {
  if (n <= 1) return wanted;
  return wanted.parent_path() / (wanted.stem().native() + fmt::format(" ({})", n) + wanted.extension().native());
}

// `held` without the " (n)" a free name added (a cleaned stem never holds " (" of its own).
fs::path unnumbered(const fs::path& held) {
  std::string stem = held.stem().string();
  auto at = stem.rfind(" (");
  if (at == std::string::npos || !stem.ends_with(')')) return held;
  return held.parent_path() / (stem.substr(0, at) + held.extension().string());
}

bool taken_on_disk(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) || (ec && ec != std::errc::no_such_file_or_directory);
}

// The names the exports of this process that never replace a file have chosen and not yet
// written: two of them side by side never pick one name, and a name is held from the moment it
// is chosen until its job has ended.
class FreeNames {
 public:
  fs::path hold_free(const fs::path& wanted) {
    std::lock_guard lock(mu_);
    return hold_locked(wanted);
  }
  void release(const fs::path& held) {
    std::lock_guard lock(mu_);
    held_.erase(held.lexically_normal());
  }
  // Moves `partial` to the name held, or, should something have been put there meanwhile (by
  // another program, or by hand), to the next free one; never over anything. The name taken.
  Result<fs::path> place(const fs::path& partial, const fs::path& held) {
    fs::path target = held;
    for (int tries = 0; tries < 1000; ++tries) {
      int e = rename_new(partial, target);
      if (e == 0) return target;
      std::lock_guard lock(mu_);
      if (e != EEXIST) {
        if (target != held) held_.erase(target.lexically_normal());
        return fail(std::error_code(e, std::generic_category()).message());
      }
      held_.erase(target.lexically_normal());
      target = hold_locked(unnumbered(held));
    }
    return fail("no free name was found");
  }

 private:
  fs::path hold_locked(const fs::path& wanted) {
    for (int n = 1;; ++n) {
      fs::path candidate = numbered(wanted, n);
      if (held_.contains(candidate.lexically_normal()) || taken_on_disk(candidate)) continue;
      held_.insert(candidate.lexically_normal());
      return candidate;
    }
  }
  // A rename that never replaces: 0, or the system's error (EEXIST when the name is taken).
  static int rename_new(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int e = errno;
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
    // A file system without that rename: a link never replaces either.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return 0;
    }
    e = errno;
    if (e != EPERM && e != ENOTSUP) return e;
    // Nor links (FAT): the check and the rename as close together as they can be.
    if (taken_on_disk(to)) return EEXIST;
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec ? ec.value() : 0;
  }

  std::mutex mu_;
  std::set<fs::path> held_;
};

FreeNames& free_names() {
  static FreeNames names;
  return names;
}

}  // namespace

namespace {

// The body of render, which sees to it that the job ends with its event whatever happens here.
void render_job(App& app, Job& job, const std::string& job_id, const ExportRequest& request, const fs::path& source,
                const fs::path& output, fs::path& held, const std::optional<ffmpeg::MediaInfo>& at_opening) {
  // ffmpeg writes beside the target under a name of this job's own and the result takes the
  // target's name only once it is whole: a failed, killed or disk-full render never replaces an
  // earlier export, and two jobs aiming at one name each leave a whole file.
  const fs::path partial = partial_path(output, job_id);
  job.wrote(partial);
  job.writes_into(output.parent_path());
  PartialNote note(app, partial);
  const OutputClaim claim(output, job_id);

  // The source and every clip are asked about at once (each once), while the cards are staged;
  // so is the list of filters (read once per process) when captions will need it.
  const Probed source_facts = at_opening ? known(*at_opening) : probe_soon(source);
  std::vector<Probed> clip_facts;
  for (const auto& clip : request.extra_clips.value_or(std::vector<std::string>{}))
    clip_facts.push_back(probe_soon(clip));
  std::future<void> filters;
  if (request.captions_ass && !text::trim(*request.captions_ass).empty())
    filters = tasks::start_blocking([] { ffmpeg::has_filter("subtitles"); });
  auto overlays = stage_overlays(job, request.overlays);
  if (!overlays) return job.failed(overlays.error());

  // A recording copied over the source since the page opened it: what the render makes is no
  // longer the edit's, so it stops (asked at each line ffmpeg prints) and says why.
  auto replaced = [&]() -> std::optional<std::string> {
    if (!at_opening) return std::nullopt;
    auto still = opened::facts(source);
    if (still) return std::nullopt;
    return still.error();
  };

  std::optional<RenderPlan> plan;
  Status run = ok();
  RunWatch watch;
  if (!at_opening && renders_before_the_answer(request)) {
    ffmpeg::MediaInfo usual;
    usual.has_audio = true;
    auto guessed = prepare(app, job, request, source, partial, *overlays, usual, clip_facts);
    if (guessed) {
      // Its percents wait for the answer to confirm the guess, and are then shown as they came; a
      // render that the answer belies is stopped at once and shows nothing.
      std::vector<int> held_back;
      auto show_held = [&] {
        for (int value : held_back) job.progress(value);
        held_back.clear();
      };
      auto belied = [&] { return answered(source_facts) && !guess_holds(request, source_facts.get()); };
      run = run_plan(
          *guessed,
          [&](int value) {
            held_back.push_back(value);
            if (answered(source_facts) && guess_holds(request, source_facts.get())) show_held();
          },
          watch, belied);
      if (guess_holds(request, source_facts.get())) {
        show_held();
        plan = std::move(*guessed);
      }
    }
  }
  // Otherwise (or when the guess failed) the plan is made from the answer, as the user must hear
  // of the first problem in the order of the checks.
  if (!plan) {
    auto prepared = prepare(app, job, request, source, partial, *overlays, source_facts.get(), clip_facts);
    if (!prepared) return job.failed(prepared.error());
    plan = std::move(*prepared);
    run = run_plan(
        *plan, [&](int value) { job.progress(value); }, watch, [&] { return replaced().has_value(); });
  }
  if (auto message = replaced()) return job.failed(*message);
  // A write that failed is named as such, whatever ffmpeg's exit status and last words were.
  if (watch.error()) return job.failed(could_not_write(output, *watch.error()));
  if (!run) return job.failed(naming_output(run.error(), partial, output));

  // The file must be the edit asked for: the kept footage and every clip, to within half a
  // second, a frame a piece (each cut and each clip starts on a frame of its own) and the last
  // frames of the output's own rate.
  const ffmpeg::MediaInfo facts = source_facts.get();
  double expected = kept_length(request.segments, facts.duration);
  std::size_t pieces = std::max<std::size_t>(request.segments.size(), 1);
  for (const auto& clip : plan->clips) {
    expected = clip.duration > 0 ? expected + clip.duration : 0;
    ++pieces;
  }
  const double frame = 1 / facts.fps.value_or(24), out_frame = 1 / plan->frame_rate.value_or(1 / frame);
  const double slack = 0.5 + (pieces > 1 ? static_cast<double>(pieces) * frame : 0) + 2 * out_frame;
  const bool with_sound = !plan->muted && (plan->source_has_audio || reads_source_audio(*plan));
  if (auto whole = whole_file(partial, watch, expected > 0 ? expected : 0, slack, with_sound); !whole)
    return job.failed(could_not_write(output, whole.error()));

  if (request.keep_existing.value_or(false)) {
    auto placed = free_names().place(partial, held);
    if (!placed) return job.failed(fmt::format("Could not move the export into place: {}", placed.error()));
    held = *placed;
    return job.done(*placed);
  }
  auto moved = claim.take(partial);
  if (!moved) return job.failed(fmt::format("Could not move the export into place: {}", moved.error()));
  if (!*moved) return job.failed(claim.superseded());
  job.done(output);
}

}  // namespace

void render(App& app, const std::string& job_id, const ExportRequest& request, const fs::path& source,
            const fs::path& scratch, const fs::path& output, const std::optional<ffmpeg::MediaInfo>& at_opening) {
  Job job(app, job_id, scratch);
  // The name start_export held for a clip is let go once the job has ended (the name it finally
  // took, should another have taken it meanwhile).
  fs::path held = output;
  try {
    render_job(app, job, job_id, request, source, output, held, at_opening);
  } catch (const std::exception& e) {
    job.failed(fmt::format("Export did not finish: {}", e.what()));
  } catch (...) {
    job.failed("Export did not finish: the render stopped on an unknown error");
  }
  // Every job ends with its event, also one whose body returned without sending it.
  if (!job.ended()) job.failed("Export did not finish: the render ended without a result");
  free_names().release(held);
}

fs::path partial_path(const fs::path& output, std::string_view id) {
  // Short whatever the target's length, so a name up to the file system's limit still works;
  // the extension stays, as ffmpeg picks the container from it.
  return output.parent_path() / fmt::format(".homilux-{}-{}.part{}", id, static_cast<long>(::getpid()),
                                            text::path_text(output.extension()));
}

std::string naming_output(std::string message, const fs::path& partial, const fs::path& output) {
  const std::string hidden = text::path_text(partial), shown = text::path_text(output);
  for (std::size_t at = message.find(hidden); at != std::string::npos; at = message.find(hidden, at + shown.size()))
    message.replace(at, hidden.size(), shown);
  return message;
}

// ---- whole files and pack folders ----

void RunWatch::see(std::string_view line) {
  const std::string_view t = text::trim(line);
  if ((t.starts_with("frame=") || t.starts_with("size=")) && t.find("time=") != std::string_view::npos) {
    if (auto at = ffmpeg::parse_timestamp_after(t, "time=")) length_ = at;
  }
  if (error_) return;
  // ffmpeg's and its muxers' words for an output it could not write, each followed by the
  // system's text ("Error closing file out.mp3: No space left on device").
  static constexpr std::string_view kWriteFailures[] = {
      "Error closing file ", "Error writing trailer of ", "Could not write header for output file",
      "av_interleaved_write_frame(): ", "Error muxing a packet"};
  // And the system's texts that only a write gives, wherever they stand.
  static constexpr std::string_view kStorageErrors[] = {"No space left on device", "Disk quota exceeded",
                                                        "File too large"};
  const bool write_failure =
      std::any_of(std::begin(kWriteFailures), std::end(kWriteFailures), [&](auto p) { return t.starts_with(p); });
  if (write_failure) {
    const std::size_t at = t.rfind(": ");
    error_ = std::string(at == std::string_view::npos || at + 2 >= t.size() ? t : t.substr(at + 2));
    return;
  }
  for (std::string_view e : kStorageErrors) {
    if (t.find(e) != std::string_view::npos) {
      error_ = std::string(e);
      return;
    }
  }
}

Status whole_file(const fs::path& written, const RunWatch& watch, double expected, double slack,
                  bool with_sound) {
  if (watch.error()) return fail(*watch.error());
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(written, ec);
  if (ec) return fail(ec.message());
  if (size == 0) return fail("ffmpeg wrote an empty file");
  if (!(expected > 0)) return ok();
  auto length = with_sound ? watch.length() : std::nullopt;
  if (!length) length = ffmpeg::probe_duration(written);
  if (!length) return fail("the written file cannot be read back");
  if (std::abs(*length - expected) > slack)
    return fail(fmt::format("it came out {:.2f} s long instead of {:.2f} s", *length, expected));
  return ok();
}

std::string could_not_write(const fs::path& output, std::string_view reason) {
  return fmt::format("Could not write {}: {}", text::path_text(output.filename()), reason);
}

double kept_length(const std::vector<Segment>& segments, std::optional<double> source_length) {
  if (!source_length || !(*source_length > 0)) return 0;
  if (segments.empty()) return *source_length;
  double sum = 0;
  for (const auto& seg : segments) {
    auto [start, end] = effective(seg);
    sum += std::min(end, *source_length) - std::min(start, *source_length);
  }
  return sum;
}

void unmake_empty_pack_folder(const fs::path& folder) {
  std::lock_guard lock(pack_folders_mu);
  auto it = pack_folders().find(folder.lexically_normal());
  if (it == pack_folders().end()) return;
  std::error_code ec;
  if (!fs::is_empty(folder, ec) || ec) return;
  remove_made(it->second);
  pack_folders().erase(it);
}

namespace {

constexpr std::string_view kNotesFolder = "renders";
// The folders renders have been written to, one a line, beside the notes: a note is acted on
// only for a file in one of them.
constexpr std::string_view kFoldersRecord = "folders.list";
constexpr std::size_t kMaxRecordedFolders = 200;
// A note holds one path; anything much longer is no note of this program's.
constexpr std::uintmax_t kMaxNoteBytes = 16 * 1024;
std::atomic<unsigned long> note_sequence{0};
std::mutex folders_mu;

// The process that made a note, from its name "<pid>-<n>.note"; 0 when the name is not one.
pid_t note_writer(std::string_view name) {
  if (!name.ends_with(".note")) return 0;
  long pid = 0;
  auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (err != std::errc() || *end != '-' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// Read like a note: a small regular file, never through a link. Unreadable means empty.
std::vector<fs::path> recorded_folders(const fs::path& notes) {
  std::vector<fs::path> folders;
  auto text_in = files::read_file(notes / kFoldersRecord, {.max_bytes = kMaxNoteBytes * 16, .follow_links = false});
  if (!text_in) return folders;
  std::string_view rest = *text_in;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty()) folders.emplace_back(std::string(line));
  }
  return folders;
}

// Adds the folder a render writes into to the record (the latest at the end, the oldest let go
// past the limit).
void record_folder(const fs::path& notes, const fs::path& folder) {
  const fs::path normal = folder.lexically_normal();
  std::lock_guard lock(folders_mu);
  auto folders = recorded_folders(notes);
  if (std::find(folders.begin(), folders.end(), normal) != folders.end()) return;
  folders.push_back(normal);
  if (folders.size() > kMaxRecordedFolders)
    folders.erase(folders.begin(), folders.end() - static_cast<std::ptrdiff_t>(kMaxRecordedFolders));
  std::string text_out;
  for (const auto& f : folders) text_out += f.native() + "\n";
  (void)files::replace_file(notes / kFoldersRecord, text_out);
}

}  // namespace

namespace {

// What a part file's name holds: ".homilux-<id>-<pid>.part" and the output's extension, if any.
struct PartName {
  std::string id;
  pid_t pid = 0;
};
std::optional<PartName> part_name(std::string_view file) {
  constexpr std::string_view kLead = ".homilux-", kMark = ".part";
  if (!file.starts_with(kLead)) return std::nullopt;
  file.remove_prefix(kLead.size());
  const std::size_t mark = file.rfind(kMark);
  if (mark == std::string_view::npos) return std::nullopt;
  auto word = [](std::string_view w, bool underscore) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [&](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || (underscore && c == '_');
    });
  };
  // Nothing after the mark but the extension: a name that merely begins like one is another file.
  std::string_view extension = file.substr(mark + kMark.size());
  if (!extension.empty() && !(extension.front() == '.' && word(extension.substr(1), false))) return std::nullopt;
  std::string_view id_and_pid = file.substr(0, mark);
  const std::size_t dash = id_and_pid.rfind('-');
  if (dash == std::string_view::npos || !word(id_and_pid.substr(0, dash), true)) return std::nullopt;
  long pid = 0;
  std::string_view digits = id_and_pid.substr(dash + 1);
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (err != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return PartName{std::string(id_and_pid.substr(0, dash)), static_cast<pid_t>(pid)};
}

// Whether the folder is reached without a link on the way.
bool reached_directly(const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  return !ec && real == folder;
}

}  // namespace

PartialNote::PartialNote(App& app, const fs::path& partial) {
  auto dir = cache::cache_dir(app.cache_root(), kNotesFolder);
  if (!dir) return;
  // Noted by its folder's real path: the next start removes nothing it reaches through a link.
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(partial.parent_path(), ec);
  if (ec) folder = partial.parent_path();
  record_folder(*dir, folder);
  note_ = *dir / fmt::format("{}-{}.note", static_cast<long>(::getpid()), ++note_sequence);
  if (!files::replace_file(note_, (folder / partial.filename()).native())) note_.clear();
}

PartialNote::~PartialNote() {
  std::error_code ec;
  if (!note_.empty()) fs::remove(note_, ec);
}

void remove_stale_partials(App& app) {
  auto dir = cache::cache_dir(app.cache_root(), kNotesFolder);
  if (!dir) return;
  std::vector<fs::path> folders = recorded_folders(*dir);
  // What a note names is acted on only when it is a render's part file, of the process that
  // wrote the note, in a folder renders are written to and reached without a link; a note of
  // any other kind (a link, a file of any size, a name elsewhere) is only removed itself.
  auto removable = [&](const fs::path& partial) {
    if (!partial.is_absolute() || partial != partial.lexically_normal()) return false;
    if (std::find(folders.begin(), folders.end(), partial.parent_path()) == folders.end()) return false;
    if (!reached_directly(partial.parent_path())) return false;
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(partial, ec));
  };
  // The job's scratch files (its long filter graph, its cards) in the cache, all named after
  // its id, go with its part file.
  fs::path scratch;
  if (auto root = app.cache_root()) scratch = *root / "overlays";
  auto remove_scratch = [&](const std::string& job) {
    if (scratch.empty() || !job.starts_with("job_")) return;
    const std::string prefix = job + "_";
    std::error_code ec;
    for (fs::directory_iterator it(scratch, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code rm;
      if (it->path().filename().string().starts_with(prefix) && fs::is_regular_file(it->symlink_status(rm)))
        fs::remove(it->path(), rm);
    }
  };
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path note = it->path();
    pid_t pid = note_writer(note.filename().string());
    if (pid == 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // that render may still be at work
    if (auto named = files::read_file(note, {.max_bytes = kMaxNoteBytes, .follow_links = false})) {
      fs::path partial(*named);
      auto name = part_name(partial.filename().string());
      if (name && name->pid == pid) {
        std::error_code rm;
        if (removable(partial)) fs::remove(partial, rm);
        remove_scratch(name->id);
      }
    }
    std::error_code rm;
    fs::remove(note, rm);
  }
}

std::string next_job_id() {
  using namespace std::chrono;
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  static std::atomic<std::uint64_t> last{kNone};
  auto since = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::uint64_t now = since > 0 ? static_cast<std::uint64_t>(since) : 0;
  // Scratch files are named after the id, so two jobs in one millisecond must not share it:
  // such a job takes the number after the last one given out.
  std::uint64_t prev = last.load();
  std::uint64_t id;
  do {
    id = prev == kNone ? now : std::max(now, prev + 1);
  } while (!last.compare_exchange_weak(prev, id));
  return fmt::format("job_{}", id);
}

Result<std::optional<std::string>> start_export(App& app, ExportRequest request) {
  fs::path source = request.source_path;
  if (!files::is_regular_file(source)) return fail(fmt::format("{} is not a file on disk", request.source_path));
  HX_TRY(auto at_opening, opened::facts(source));

  HX_TRY(fs::path folder, output_folder(app, request.output_dir));

  std::string job_id = next_job_id();
  std::string stem;
  if (auto name = text::trimmed(request.output_name)) stem = sanitise(*name);
  else stem = "Homilux_" + job_id;
  std::string extension = choice(request.container) == Container::Mov ? "mov" : "mp4";
  fs::path output = folder / (stem + "." + extension);
  // An export that never replaces a file holds the first free name from here to its end; one
  // that does not start lets it go again, and so does a pack folder it was to be the first in.
  const bool keep_existing = request.keep_existing.value_or(false);
  if (keep_existing) output = free_names().hold_free(output);
  struct Unstarted {
    fs::path output;
    bool started = false;
    ~Unstarted() {
      if (started) return;
      free_names().release(output);
      unmake_empty_pack_folder(output.parent_path());
    }
  } unstarted{output};
  std::vector<fs::path> inputs{source};
  if (request.extra_clips) inputs.insert(inputs.end(), request.extra_clips->begin(), request.extra_clips->end());
  if (request.music_track) inputs.push_back(request.music_track->source_path);
  HX_CHECK(usable_output(output, inputs));
  HX_TRY(bool replace, may_replace(app, output, request.ask_before_replacing.value_or(false) && !keep_existing));
  if (!replace) return std::optional<std::string>{};

  auto cache = app.cache_root();
  if (!cache) return fail(fmt::format("No cache directory available: {}", cache.error()));
  fs::path scratch = *cache / "overlays";
  {
    std::error_code ec;
    fs::create_directories(scratch, ec);
    if (ec) return fail(fmt::format("Could not create the overlay scratch dir: {}", ec.message()));
  }

  unstarted.started = true;
  tasks::spawn([&app, job_id, request = std::move(request), source, scratch, output, at_opening] {
    auto finished = tasks::blocking([&] {
      render(app, job_id, request, source, scratch, output, at_opening);
      return Unit{};
    });
    // render ends every job with its event; only a job that never ran is told of here.
    if (!finished) {
      std::fprintf(stderr, "export task panicked: %s\n", finished.error().c_str());
      free_names().release(output);
      unmake_empty_pack_folder(output.parent_path());
      try {
        app.emit("export-failed",
                 json::write(ExportFailed{job_id, fmt::format("Export did not finish: {}", finished.error())}));
      } catch (...) {
      }
    }
  });
  return std::optional<std::string>(job_id);
}

Result<std::optional<std::string>> pick_export_folder(App& app) {
  auto picked = tasks::blocking([&app] { return app.pick_folder("Choose where Homilux writes exports"); });
  if (!picked) return fail(fmt::format("Folder dialog failed: {}", picked.error()));
  if (!*picked) return fail(fmt::format("Folder dialog failed: {}", picked->error()));
  const auto& choice = picked->value();
  if (!choice) return std::optional<std::string>{};
  if (choice->empty()) return fail("Unusable folder selection: no folder was chosen");
  if (!choice->is_absolute())
    return fail(
        fmt::format("Unusable folder selection: {} is not a local folder path", text::path_text(*choice)));
  std::error_code ec;
  if (!fs::is_directory(*choice, ec)) return fail(fmt::format("{} is not a folder", text::path_text(*choice)));
  return std::optional<std::string>(text::path_text(*choice));
}

}  // namespace hx::exporting
