#include "export.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <system_error>

#include <unistd.h>

#include "ffmpeg.h"
#include "proc.h"
#include "track.h"
#include "util/codec.h"
#include "util/tasks.h"
#include "util/text.h"
#include "util/files.h"

namespace hx::exporting {

namespace fs = std::filesystem;

namespace {

bool ascii_name_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

Status create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Could not create {}: {}", text::path_text(dir), ec.message()));
  return ok();
}

// {:.3}-style numbers: exactly `digits` decimals.
std::string fixed(double v, int digits) { return fmt::format("{:.{}f}", v, digits); }

// The shortest decimal that reads back as the same number, never with an exponent.
std::string shortest(double v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, r.ptr);
}

// Stream labels of the graph: "N:v" / "N:a" name an input's stream, anything else a link.
bool is_input_label(std::string_view label) { return label.find(':') != std::string_view::npos; }
std::string map_label(const std::string& label) { return is_input_label(label) ? label : "[" + label + "]"; }

}  // namespace

Result<ExportRequest> ExportRequest::from_json(const Json& j) {
  HX_TRY(auto r, json::read_record<ExportRequest>(j));
  // These default when absent, but a null is a value of the wrong type.
  for (std::string_view key : {"normalizeAudio", "muteAudio"}) {
    auto it = j.find(std::string(key));
    if (it != j.end() && it->is_null()) return json::invalid_type(*it, "a boolean");
  }
  if (auto it = j.find("extraClips"); it != j.end() && it->is_null())
    return json::invalid_type(*it, "a sequence");
  return r;
}

// ---- composition ----

std::uint32_t crop_width(std::uint32_t height) {
  return static_cast<std::uint32_t>(2 * ((static_cast<std::uint64_t>(height) * 9) / 32));
}

Framing choose_framing(const ExportRequest& request, std::uint32_t width, std::uint32_t height) {
  if (!request.vertical()) return Framing::Widescreen;
  if (crop_width(height) >= width) return Framing::Pad;
  if (request.mobile_framing && *request.mobile_framing == "center") return Framing::Center;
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

namespace {

bool volume_stage_runs(const ExportRequest& r) { return std::abs(r.video_volume.value_or(1.0) - 1.0) > 0.01; }
bool loudness_stage_runs(const ExportRequest& r) { return r.normalize() && !r.muted(); }

// The widescreen target size, when the request names one.
std::optional<std::pair<int, int>> widescreen_size(const ExportRequest& r) {
  if (r.resolution == "1080p") return std::pair{1920, 1080};
  if (r.resolution == "720p") return std::pair{1280, 720};
  if (r.resolution == "540p") return std::pair{960, 540};
  if (r.resolution == "480p") return std::pair{854, 480};
  return std::nullopt;
}

}  // namespace

bool reads_source_audio(const Composition& c) {
  const ExportRequest& r = c.request;
  return !r.segments.empty() || !c.clips.empty() || volume_stage_runs(r) || c.music || loudness_stage_runs(r);
}

std::vector<std::string> compose_args(const Composition& c) {
  const ExportRequest& r = c.request;
  std::vector<std::string> args{"-y", "-i", text::path_text(c.source)};
  int next_input = 1;
  for (const auto& ov : c.overlays) {
    args.insert(args.end(), {"-i", text::path_text(ov.png)});
    ++next_input;
  }
  struct ClipStreams {
    int video, audio;
  };
  std::vector<ClipStreams> clip_streams;
  for (const auto& clip : c.clips) {
    args.insert(args.end(), {"-i", text::path_text(clip.path)});
    int video = next_input++;
    int audio = video;
    if (!clip.has_audio) {
      args.insert(args.end(), {"-f", "lavfi", "-t", fixed(clip.duration, 3), "-i",
                               "anullsrc=channel_layout=stereo:sample_rate=48000"});
      audio = next_input++;
    }
    clip_streams.push_back({video, audio});
  }
  int music_input = -1;
  if (c.music) {
    args.insert(args.end(), {"-i", text::path_text(c.music->path)});
    music_input = next_input++;
  }

  std::string video = "0:v";
  std::string audio = "0:a";
  if (!c.source_has_audio && reads_source_audio(c)) {
    // A recording without sound: silence of the source's length takes the place of its audio.
    args.insert(args.end(), {"-f", "lavfi", "-t", fixed(c.source_duration, 3), "-i",
                             "anullsrc=channel_layout=stereo:sample_rate=48000"});
    audio = fmt::format("{}:a", next_input++);
  }

  std::string graph;
  // The kept ranges, each cut from the source and joined in order.
  if (!r.segments.empty()) {
    std::string join;
    for (std::size_t i = 0; i < r.segments.size(); ++i) {
      auto [s, e] = effective(r.segments[i]);
      graph += fmt::format("[{}]trim=start={}:end={},setpts=PTS-STARTPTS[v{}];", video, fixed(s, 3), fixed(e, 3), i);
      graph += fmt::format("[{}]atrim=start={}:end={},asetpts=PTS-STARTPTS[a{}];", audio, fixed(s, 3), fixed(e, 3), i);
      join += fmt::format("[v{0}][a{0}]", i);
    }
    graph += fmt::format("{}concat=n={}:v=1:a=1[vcut][acut];", join, r.segments.size());
    video = "vcut";
    audio = "acut";
  }
  // Appended clips follow the sermon, every piece brought to the sermon's frame.
  if (!c.clips.empty()) {
    auto piece = [&](const std::string& in_v, const std::string& in_a, std::size_t j) {
      graph += fmt::format(
          "[{0}]scale={1}:{2}:force_original_aspect_ratio=decrease,pad={1}:{2}:(ow-iw)/2:(oh-ih)/2,setsar=1,fps={3},"
          "format=yuv420p,setpts=PTS-STARTPTS[seqv{4}];",
          in_v, c.width, c.height, fixed(c.fps, 3), j);
      graph += fmt::format(
          "[{}]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,asetpts=PTS-STARTPTS[seqa{}];", in_a,
          j);
    };
    std::string join = "[seqv0][seqa0]";
    piece(video, audio, 0);
    for (std::size_t j = 1; j <= c.clips.size(); ++j) {
      const auto& streams = clip_streams[j - 1];
      piece(fmt::format("{}:v", streams.video), fmt::format("{}:a", streams.audio), j);
      join += fmt::format("[seqv{0}][seqa{0}]", j);
    }
    graph += fmt::format("{}concat=n={}:v=1:a=1[vseq][aseq];", join, c.clips.size() + 1);
    video = "vseq";
    audio = "aseq";
  }
  // The picture brought to the output's size and shape.
  std::optional<std::pair<int, int>> scaled_to;
  switch (c.framing) {
    case Framing::Widescreen:
      if (auto size = widescreen_size(r)) {
        graph += fmt::format(
            "[{0}]scale={1}:{2}:force_original_aspect_ratio=decrease:force_divisible_by=2,pad={1}:{2}:(ow-iw)/2:(oh-ih)/"
            "2[vscale];",
            video, size->first, size->second);
        video = "vscale";
        scaled_to = size;
      }
      break;
    case Framing::Follow:
      graph += fmt::format("[{}]sendcmd=f={},crop=w=2*floor(ih*9/32):h=ih:x={}:y=0,scale=1080:1920,setsar=1[vmobile];",
                           video, escape_filter_path(text::path_text(c.camera_file)), fixed(c.crop_x, 1));
      video = "vmobile";
      break;
    case Framing::Center:
      graph += fmt::format("[{}]crop=w=2*floor(ih*9/32):h=ih:x=(iw-ow)/2:y=0,scale=1080:1920,setsar=1[vmobile];", video);
      video = "vmobile";
      break;
    case Framing::Pad:
      graph += fmt::format(
          "[{}]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2,setsar=1[vmobile];",
          video);
      video = "vmobile";
      break;
  }
  // The sermon's own volume.
  if (volume_stage_runs(r)) {
    graph += fmt::format("[{}]volume={}[avol];", audio, fixed(r.video_volume.value_or(1.0), 2));
    audio = "avol";
  }
  // Background music, cut to its length, delayed to its start and mixed under the sermon.
  if (c.music) {
    graph += fmt::format("[{}:a]atrim=start=0:end={},asetpts=PTS-STARTPTS,volume={}", music_input,
                         fixed(c.music->duration, 3), fixed(c.music->volume, 2));
    if (c.music->start > 0.001) graph += fmt::format(",adelay=delays={}:all=1", std::llround(c.music->start * 1000));
    graph += "[amusic];";
    // With the picture taken straight from the file, ffmpeg 5.1 feeds the mix too little of
    // the sermon's sound and it falls silent early; through the graph it is read in step.
    if (video == "0:v") {
      graph += "[0:v]null[vsrc];";
      video = "vsrc";
    }
    // The mix ends a little before the picture; padded and cut to the output's length, both
    // end together.
    std::string hold = c.length > 0 ? fmt::format(",apad=whole_dur={0},atrim=end={0}", fixed(c.length, 3)) : "";
    graph += fmt::format("[{}][amusic]amix=inputs=2:duration=first:normalize=0{}[amixed];", audio, hold);
    audio = "amixed";
  }
  // Loudness normalisation of the finished mix.
  if (loudness_stage_runs(r)) {
    auto [text, label] = loudness_stage(audio);
    graph += text;
    audio = label;
  }
  // Overlay cards, each shown over its time range.
  const std::string animation = r.overlay_animation.value_or("fade");
  const bool animated = animation == "fade" || animation == "slide";
  for (std::size_t i = 0; i < c.overlays.size(); ++i) {
    const auto& ov = c.overlays[i];
    std::size_t k = i + 1;
    std::string out = i + 1 == c.overlays.size() ? "vout" : fmt::format("vov{}", i);
    // The cards are drawn at the source's frame size; a smaller widescreen output gets them
    // fitted and centred exactly as the picture was, transparent where padded.
    std::string fit = scaled_to ? fmt::format(",scale={0}:{1}:force_original_aspect_ratio=decrease:force_divisible_by=2,"
                                              "pad={0}:{1}:(ow-iw)/2:(oh-ih)/2:color=black@0",
                                              scaled_to->first, scaled_to->second)
                                : "";
    double d = std::max(std::min((ov.end_time - ov.start_time) * 0.5, 0.4), 0.05);
    std::string stream = fmt::format("{}:v", k);
    if (animated) {
      double fade_out = std::max(ov.end_time - d, ov.start_time);
      graph += fmt::format(
          "[{}:v]format=rgba{},loop=loop=-1:size=1:start=0,setpts=N/FRAME_RATE/TB,trim=end={},fade=t=in:st={}:d={}:"
          "alpha=1,fade=t=out:st={}:d={}:alpha=1[fov{}];",
          k, fit, fixed(ov.end_time + 0.5, 3), fixed(ov.start_time, 3), fixed(d, 3), fixed(fade_out, 3), fixed(d, 3), i);
      stream = fmt::format("fov{}", i);
    } else if (scaled_to) {
      graph += fmt::format("[{}:v]format=rgba{}[fov{}];", k, fit, i);
      stream = fmt::format("fov{}", i);
    }
    std::string y = animation == "slide"
                        ? fmt::format("y='max(0\\,(1-min(1\\,(t-{})/{}))*h*0.05)'", fixed(ov.start_time, 3), fixed(d, 3))
                        : "y=0";
    // A looped card outlasts its end by half a second; repeating its last frame past the
    // picture's end would stretch the video with a frozen picture.
    graph += fmt::format("[{}][{}]overlay=x=0:{}{}:enable='between(t,{},{})'[{}];", video, stream, y,
                         animated ? ":repeatlast=0" : "", fixed(ov.start_time, 3), fixed(ov.end_time, 3), out);
    video = out;
  }
  // Captions burnt in over everything else.
  if (c.captions_file) {
    auto [text, label] = subtitles_stage(video, *c.captions_file);
    graph += text;
    video = label;
  }
  // The audio chain of a muted export still has to end inside the graph.
  if (r.muted() && !is_input_label(audio)) graph += fmt::format("[{}]anullsink;", audio);

  if (!graph.empty()) {
    while (!graph.empty() && graph.back() == ';') graph.pop_back();
    args.insert(args.end(), {"-filter_complex", graph, "-map", map_label(video)});
    // A source without sound whose audio no stage touched simply has none to map.
    if (!r.muted() && !(audio == "0:a" && !c.source_has_audio))
      args.insert(args.end(), {"-map", map_label(audio)});
  }

  const bool hevc = r.video_codec && *r.video_codec == "hevc";
  std::string bitrate = r.video_bitrate_kbps && *r.video_bitrate_kbps != 0 ? fmt::format("{}k", *r.video_bitrate_kbps) : "6M";
  auto encoder = video_encoder_args(hevc ? "hevc_videotoolbox" : "h264_videotoolbox", bitrate);
  args.insert(args.end(), encoder.begin(), encoder.end());
  if (r.frame_rate && *r.frame_rate > 0) args.insert(args.end(), {"-r", shortest(*r.frame_rate)});
  if (r.muted()) {
    args.push_back("-an");
  } else if (r.audio_codec && *r.audio_codec == "alac") {
    args.insert(args.end(), {"-c:a", "alac"});
  } else {
    std::uint32_t kbps = r.audio_bitrate_kbps && *r.audio_bitrate_kbps != 0 ? *r.audio_bitrate_kbps : 192;
    args.insert(args.end(), {"-c:a", "aac", "-b:a", fmt::format("{}k", kbps)});
  }
  args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  if (loudness_stage_runs(r)) args.insert(args.end(), {"-ar", "48000"});
  args.push_back(text::path_text(c.output));
  return args;
}

std::string sanitise(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool only_underscores = true;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = text::next_code_point(name, i);
    if (ascii_name_char(c)) {
      out.push_back(static_cast<char>(c));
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
  } else {
    HX_TRY(folder, default_export_dir(app));
  }
  if (!subfolder.empty()) folder /= subfolder;
  HX_CHECK(create_folder(folder));
  return folder;
}

Result<std::string> publish_dir(App& app, std::string_view name, const std::optional<std::string>& base) {
  HX_TRY(fs::path folder, output_folder(app, base, sanitise(name)));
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

// ---- the job ----

fs::path partial_path(const fs::path& output, std::string_view job_id) {
  // Short whatever the target's length, so a name up to the file system's limit still works;
  // the extension stays, as ffmpeg picks the container from it.
  return output.parent_path() / fmt::format(".homilux-{}-{}.part{}", job_id, static_cast<long>(::getpid()),
                                            text::path_text(output.extension()));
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

namespace {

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
// or nothing when that cannot be seen.
std::optional<double> decoded_length(const fs::path& path,
                                     const std::function<void(std::optional<double>)>& on_read) {
  auto ffmpeg = ffmpeg::find_ffmpeg();
  if (!ffmpeg) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  const bool sized = !ec && size > 0;
  fs::path target = fs::canonical(path, ec);
  if (ec) target.clear();
  int pid = -1, fd = -1;
  std::optional<double> last;
  proc::StreamOptions options;
  options.on_started = [&](int child) { pid = child; };
  Status run = proc::stream_stderr(
      *ffmpeg,
      {"-nostdin", "-i", text::path_text(path), "-map", "0:v:0?", "-map", "0:a:0?", "-f", "null", "-"}, "ffmpeg",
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
      options);
  if (!run || !last || *last <= 0) return std::nullopt;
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
    app_.emit("export-progress", json::write(ExportProgress{id_, static_cast<std::uint32_t>(value)}));
  }
  // Measuring by decoding, read up to `share` (nothing when unknown): the first tenth of the bar.
  void measuring(std::optional<double> share) {
    steady_ = true;
    measured_ = true;
    progress(share ? std::min(static_cast<int>(*share * kMeasureShare), kMeasureShare - 1) : 0);
  }
  // Where ffmpeg's own percents start.
  int render_base(bool follow) const { return follow ? 20 : measured_ ? kMeasureShare : 0; }

  void done(const fs::path& output) {
    clean_up();
    app_.emit("export-done", json::write(ExportDone{id_, text::path_text(output)}));
  }
  void failed(const std::string& message) {
    clean_up();
    app_.emit("export-failed", json::write(ExportFailed{id_, message}));
  }

 private:
  void clean_up() {
    for (const auto& p : written_) {
      std::error_code ec;
      fs::remove(p, ec);
    }
    written_.clear();
  }

  static constexpr int kMeasureShare = 10;

  App& app_;
  std::string id_;
  fs::path scratch_;
  std::vector<fs::path> written_;
  bool steady_ = false;
  bool measured_ = false;
  int shown_ = 0;
};

// Everything up to the run; the failure message when the job cannot get there.
Result<std::vector<std::string>> prepare(App& app, Job& job, const ExportRequest& r, const fs::path& source,
                                         const fs::path& output, double& total, int& base) {
  Composition c;
  c.request = r;
  c.source = source;
  c.output = output;

  // The overlay images, written out for ffmpeg to read.
  for (std::size_t k = 0; k < r.overlays.size(); ++k) {
    std::string_view data = r.overlays[k].png_base64;
    constexpr std::string_view prefix = "data:image/png;base64,";
    if (data.starts_with(prefix)) data.remove_prefix(prefix.size());
    auto bytes = codec::base64_decode(data);
    if (!bytes) return fail(fmt::format("Overlay {} was not valid PNG data: {}", k, bytes.error()));
    fs::path png = job.scratch_file(fmt::format("_ov_{}.png", k));
    job.wrote(png);
    if (auto w = write_bytes(png, *bytes); !w) return fail(fmt::format("Could not stage overlay {}: {}", k, w.error()));
    c.overlays.push_back({png, r.overlays[k].start_time, r.overlays[k].end_time});
  }

  // The kept duration (the whole source when nothing is cut); the clips add theirs below.
  double kept = 0;
  if (r.segments.empty()) {
    kept = ffmpeg::probe_duration(source).value_or(0);
  } else {
    // Counted exactly as the cut takes them, so progress reaches its end.
    for (const auto& seg : r.segments) {
      auto [start, end] = effective(seg);
      kept += end - start;
    }
  }

  // The appended clips and their lengths.
  total = kept;
  for (const auto& clip : r.extra_clips.value_or(std::vector<std::string>{})) {
    fs::path path = clip;
    if (!files::is_regular_file(path)) return fail(fmt::format("Clip \"{}\" is no longer on disk", clip));
    ClipInput in{path, 0, ffmpeg::probe_has_audio(path)};
    if (auto d = ffmpeg::probe_duration(path)) {
      in.duration = *d;
    } else if (auto measured = decoded_length(path, [&](auto share) { job.measuring(share); })) {
      in.duration = *measured;
    } else if (!in.has_audio) {
      // Its silent sound track would have no end, and neither would the render.
      return fail(fmt::format("Could not read how long the clip \"{}\" is", clip));
    }
    total += in.duration;
    c.clips.push_back(std::move(in));
  }

  // The source's frame size and rate.
  if (r.vertical() || !c.clips.empty()) {
    auto dims = ffmpeg::probe_dimensions(source);
    if (!dims) return fail("Could not read this video's dimensions");
    c.width = dims->first;
    c.height = dims->second;
    c.fps = ffmpeg::probe_fps(source).value_or(30);
  }

  // How the picture is framed for the chosen format.
  c.framing = choose_framing(r, c.width, c.height);

  // The camera path of a followed vertical export.
  std::vector<track::TrackPoint> path;
  if (c.framing == Framing::Follow) {
    auto found = track::camera_path(app, source, [&](int a) { job.progress(a / 5); });
    if (!found) return fail(fmt::format("Could not track the preacher: {}", found.error()));
    path = std::move(found).value();
  }

  // The background music.
  if (r.music_track) {
    const auto& m = *r.music_track;
    if (!files::is_regular_file(m.source_path))
      return fail(fmt::format("The background music file \"{}\" is no longer on disk", m.source_path));
    double start = std::max(m.start_time, 0.0);
    double duration = std::max(m.end_time - start, 0.0);
    if (duration > 0) c.music = MusicUse{m.source_path, start, duration, std::max(m.volume, 0.0)};
  }

  c.length = total;

  // A source without sound: its silent stand-in needs the source's length.
  c.source_has_audio = ffmpeg::probe_has_audio(source);
  if (!c.source_has_audio && reads_source_audio(c)) {
    auto length = ffmpeg::probe_duration(source);
    if (!length) length = decoded_length(source, [&](auto share) { job.measuring(share); });
    if (!length) return fail("Could not read how long this video is");
    c.source_duration = *length;
  }

  // The camera path as crop commands on the output timeline.
  if (c.framing == Framing::Follow) {
    std::uint32_t cw = crop_width(c.height);
    c.camera_file = job.scratch_file("_track.cmd");
    job.wrote(c.camera_file);
    if (auto w = write_bytes(c.camera_file, track::command_file(path, c.width, cw, r.segments)); !w)
      return fail(fmt::format("Could not stage the camera track: {}", w.error()));
    c.crop_x = track::initial_crop_x(path, c.width, cw, r.segments);
  }

  // The captions file.
  if (r.captions_ass && !text::trim(*r.captions_ass).empty()) {
    if (!ffmpeg::has_filter("subtitles"))
      return fail(fmt::format(
          "Burning captions needs ffmpeg's subtitles filter, which this ffmpeg build does not include. Install it "
          "with `{}` and try again, or export with captions turned off.",
          ffmpeg::kInstallCommand));
    fs::path ass = job.scratch_file("_captions.ass");
    job.wrote(ass);
    if (auto w = write_bytes(ass, text::trim(*r.captions_ass)); !w)
      return fail(fmt::format("Could not stage the captions: {}", w.error()));
    c.captions_file = ass;
  }

  base = job.render_base(c.framing == Framing::Follow);
  return compose_args(c);
}

}  // namespace

void render(App& app, const std::string& job_id, const ExportRequest& request, const fs::path& source,
            const fs::path& scratch, const fs::path& output) {
  Job job(app, job_id, scratch);
  double total = 0;
  int base = 0;
  // ffmpeg writes beside the target under a name of this job's own and the result takes the
  // target's name only once it is whole: a failed, killed or disk-full render never replaces an
  // earlier export, and two jobs aiming at one name each leave a whole file.
  const fs::path partial = partial_path(output, job_id);
  job.wrote(partial);
  auto args = prepare(app, job, request, source, partial, total, base);
  if (!args) return job.failed(args.error());
  Status run = ffmpeg::run_with_progress(*args, total, [&](int p) { job.progress(base + (100 - base) * p / 100); });
  if (!run) return job.failed(run.error());
  std::error_code ec;
  fs::rename(partial, output, ec);
  if (ec) return job.failed(fmt::format("Could not move the export into place: {}", ec.message()));
  job.done(output);
}

Result<std::string> start_export(App& app, ExportRequest request) {
  fs::path source = request.source_path;
  if (!files::is_regular_file(source)) return fail(fmt::format("{} is not a file on disk", request.source_path));

  HX_TRY(fs::path folder, output_folder(app, request.output_dir));

  std::string job_id = next_job_id();
  std::string stem;
  if (auto name = text::trimmed(request.output_name)) stem = sanitise(*name);
  else stem = "Homilux_" + job_id;
  std::string extension = request.container && *request.container == "mov" ? "mov" : "mp4";
  fs::path output = folder / (stem + "." + extension);

  auto cache = app.cache_root();
  if (!cache) return fail(fmt::format("No cache directory available: {}", cache.error()));
  fs::path scratch = *cache / "overlays";
  {
    std::error_code ec;
    fs::create_directories(scratch, ec);
    if (ec) return fail(fmt::format("Could not create the overlay scratch dir: {}", ec.message()));
  }

  tasks::spawn([&app, job_id, request = std::move(request), source, scratch, output] {
    auto finished = tasks::blocking([&] {
      render(app, job_id, request, source, scratch, output);
      return Unit{};
    });
    // A job that died sends nothing more.
    if (!finished) std::fprintf(stderr, "export task panicked: %s\n", finished.error().c_str());
  });
  return job_id;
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
