// Locating ffmpeg, its filters and encoders, probes of media files, and the runners of real work.
#include "ffmpeg.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "proc.h"
#include "util/files.h"
#include "util/folders.h"
#include "util/progress.h"
#include "util/text.h"

namespace hx::ffmpeg {

namespace fs = std::filesystem;

const std::string_view kNotFound =
    "ffmpeg could not be found. Homilux normally ships its own; if you are running from source, "
    "build it with tools/build-ffmpeg.sh.";

namespace {

// The first candidate that names an existing regular file (through a link counts).
std::optional<fs::path> resolve(const std::vector<std::optional<fs::path>>& candidates) {
  for (const auto& c : candidates)
    if (c && files::is_regular_file(*c)) return c;
  return std::nullopt;
}

// The executable shipped beside our own (native/bin/ffmpeg, copied next to the build).
std::optional<fs::path> shipped() {
  auto dir = folders::executable_dir();
  if (!dir) return std::nullopt;
  return *dir / "ffmpeg";
}

std::vector<fs::path>& fixed_locations() {
  // The macOS package-manager locations come first; on Linux they simply do not exist.
  static std::vector<fs::path> fixed{
      "/opt/homebrew/opt/ffmpeg-full/bin/ffmpeg", "/usr/local/opt/ffmpeg-full/bin/ffmpeg",
      "/opt/homebrew/bin/ffmpeg",                 "/usr/local/bin/ffmpeg",
      "/opt/local/bin/ffmpeg",                    "/usr/bin/ffmpeg",
  };
  return fixed;
}

std::optional<fs::path> system() {
  for (const auto& p : fixed_locations())
    if (files::is_regular_file(p)) return p;
  auto which = proc::capture("which", {"ffmpeg"}, {.capture_stdout = true});
  if (!which || which->exit_code != 0 || !text::valid_utf8(which->out)) return std::nullopt;
  fs::path found(std::string(text::trim(which->out)));
  if (!files::is_regular_file(found)) return std::nullopt;
  return found;
}

std::optional<fs::path> search() {
  // All three are gathered before choosing, so the system search runs even when the
  // variable already names a usable file.
  std::optional<fs::path> from_env;
  if (const char* v = std::getenv("HOMILUX_FFMPEG")) from_env = fs::path(v);
  auto beside = shipped();
  auto installed = system();
  return resolve({from_env, beside, installed});
}

// What ffmpeg printed on standard output for one listing argument; empty when it cannot run.
std::string listing(const char* arg) {
  auto exe = find_ffmpeg();
  if (!exe) return {};
  auto r = proc::capture(*exe, {arg}, {.capture_stdout = true});
  if (!r) return {};
  return text::lossy(r->out);
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    std::size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// The flags column comes first in ffmpeg's listings; the name is the second token.
bool listed(const std::string& text, std::string_view name) {
  for (auto line : lines(text)) {
    auto tokens = text::split_whitespace(line);
    if (tokens.size() >= 2 && tokens[1] == name) return true;
  }
  return false;
}

std::optional<double> parse_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// ffmpeg -i <path> prints the facts on its error output and exits with an error, as no
// output is named; the status is therefore not looked at.
std::optional<std::string> probe_text(const fs::path& path) {
  auto exe = find_ffmpeg();
  if (!exe) return std::nullopt;
  auto r = proc::capture(*exe, {"-i", path.native()}, {.capture_stderr = true});
  if (!r) return std::nullopt;
  return text::lossy(r->err);
}

std::vector<std::string_view> first_video_tokens(std::string_view text) {
  for (auto line : lines(text)) {
    if (line.find(": Video:") == std::string_view::npos) continue;
    std::vector<std::string_view> tokens;
    std::size_t from = 0;
    while (from <= line.size()) {
      std::size_t cut = line.find_first_of(", ", from);
      if (cut == std::string_view::npos) cut = line.size();
      if (cut > from) tokens.push_back(line.substr(from, cut - from));
      from = cut + 1;
    }
    return tokens;
  }
  return {};
}

bool has_video_line(std::string_view text) { return text.find(": Video:") != std::string_view::npos; }

// Every audio stream line reads "Audio: aac (LC)", and there is one.
bool all_audio_aac_lc(std::string_view text) {
  bool any = false;
  for (auto line : lines(text)) {
    auto at = line.find(": Audio: ");
    if (at == std::string_view::npos) continue;
    if (!line.substr(at + 9).starts_with("aac (LC)")) return false;
    any = true;
  }
  return any;
}

// ffmpeg's own last word on a failed run: its last line that is neither progress, stream
// details, a closing remark ("Conversion failed!") nor the encoders' statistics printed once
// the output is closed: "out.mp4: No space left on device".
class Reason {
 public:
  void see(std::string_view line) {
    std::string_view t = text::trim(line);
    if (t.empty() || line.front() == ' ' || line.front() == '\t') return;
    if ((t.starts_with("frame=") || t.starts_with("size=")) && t.find("time=") != std::string_view::npos) return;
    if (t.starts_with("Press [q]") || t.starts_with("To ignore this") || t == "Conversion failed!") return;
    // The run's summary ("video:281kB audio:26kB ... muxing overhead: 1.25%") comes before the
    // statistics; after it, a line from inside one component ("[aac @ 0x5563...] Qavg: 108.9",
    // "[libx264 @ 0x5563...] frame I:1 ...") or x265's report is no reason.
    if (t.starts_with("video:") && t.find("muxing overhead") != std::string_view::npos) {
      summarised_ = true;
      return;
    }
    if (summarised_ && (t.starts_with("x265 [info]") || (t.front() == '[' && t.find(" @ 0x") != std::string_view::npos)))
      return;
    last_ = std::string(t);
  }
  // "ffmpeg exited with code 1" gains ": {reason}"; a killed ffmpeg (-1) said nothing about it.
  Status explain(Status run) const {
    if (run || last_.empty()) return run;
    const std::string& m = run.error();
    if (!m.starts_with("ffmpeg exited with code ") || m == "ffmpeg exited with code -1") return run;
    return fail(fmt::format("{}: {}", m, last_));
  }

 private:
  std::string last_;
  bool summarised_ = false;
};

}  // namespace

void set_fixed_locations(std::vector<fs::path> locations) { fixed_locations() = std::move(locations); }

std::optional<fs::path> find_ffmpeg() {
  // Searched once, a failed search included; concurrent first callers wait for the one search.
  static const std::optional<fs::path> FFMPEG = search();
  return FFMPEG;
}

bool ffmpeg_available() { return find_ffmpeg().has_value(); }

bool has_filter(std::string_view name) {
  static const std::string FILTERS = listing("-filters");
  return listed(FILTERS, name);
}

bool has_encoder(std::string_view name) {
  static const std::string ENCODERS = listing("-encoders");
  return listed(ENCODERS, name);
}

std::optional<double> parse_timestamp_after(std::string_view text, std::string_view marker) {
  std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = i;
    if (!text::is_space(text::next_code_point(rest, j))) break;
    i = j;
  }
  rest.remove_prefix(i);
  if (!rest.empty() && rest.front() == '-') return std::nullopt;
  std::size_t n = 0;
  while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == ':' || rest[n] == '.')) ++n;
  std::string_view stamp = rest.substr(0, n);
  // Hours, minutes, seconds; pieces after the third are ignored.
  double parts[3];
  for (int k = 0; k < 3; ++k) {
    std::size_t colon = stamp.find(':');
    if (k < 2 && colon == std::string_view::npos) return std::nullopt;
    auto v = parse_double(stamp.substr(0, colon));
    if (!v) return std::nullopt;
    parts[k] = *v;
    if (colon != std::string_view::npos) stamp.remove_prefix(colon + 1);
  }
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_dimensions(std::string_view probe_text) {
  for (auto token : first_video_tokens(probe_text)) {
    std::size_t x = token.find('x');
    if (x == std::string_view::npos) continue;
    auto w = parse_u32(token.substr(0, x));
    auto h = parse_u32(token.substr(x + 1));
    auto in_range = [](std::uint32_t v) { return v >= 16 && v <= 16384; };
    if (w && h && in_range(*w) && in_range(*h)) return std::make_pair(*w, *h);
  }
  return std::nullopt;
}

std::optional<double> parse_fps(std::string_view probe_text) {
  if (!has_video_line(probe_text)) return std::nullopt;
  auto tokens = first_video_tokens(probe_text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] != "fps") continue;
    if (i == 0) return std::nullopt;
    auto v = parse_double(tokens[i - 1]);
    if (v && *v > 0 && *v <= 480) return v;
    return std::nullopt;
  }
  return std::nullopt;
}

MediaInfo probe(const fs::path& path) {
  MediaInfo info;
  auto text = probe_text(path);
  if (!text) return info;
  info.duration = parse_timestamp_after(*text, "Duration: ");
  info.has_audio = text->find(": Audio:") != std::string::npos;
  info.dimensions = parse_dimensions(*text);
  info.fps = parse_fps(*text);
  info.aac_lc_audio = all_audio_aac_lc(*text);
  info.listed = text->find("Stream #") != std::string::npos;
  return info;
}

std::optional<double> probe_duration(const fs::path& path) { return probe(path).duration; }

Status run_quiet(const std::vector<std::string>& args) {
  auto exe = find_ffmpeg();
  if (!exe) return fail(std::string(kNotFound));
  Reason reason;
  return reason.explain(proc::stream_stderr(*exe, args, "ffmpeg", [&](std::string_view line) { reason.see(line); }));
}

Status run_reading(const std::vector<std::string>& args, const std::function<void(std::string_view)>& on_line,
                   const std::function<void(int)>& on_started) {
  auto exe = find_ffmpeg();
  if (!exe) return fail(std::string(kNotFound));
  Reason reason;
  proc::StreamOptions options;
  options.on_started = on_started;
  return reason.explain(proc::stream_stderr(*exe, args, "ffmpeg", [&](std::string_view line) {
    reason.see(line);
    on_line(line);
  }, options));
}

Status run_with_progress(const std::vector<std::string>& args, double duration,
                         const std::function<void(int)>& on_percent, const std::function<bool()>& stop,
                         const std::function<void(std::string_view)>& on_line) {
  auto exe = find_ffmpeg();
  if (!exe) return fail(std::string(kNotFound));
  progress::PercentGate gate;
  Reason reason;
  proc::StreamOptions options;
  options.stop = stop;
  return reason.explain(proc::stream_stderr(*exe, args, "ffmpeg", [&](std::string_view line) {
    reason.see(line);
    if (on_line) on_line(line);
    if (!(duration > 0)) return;
    auto t = parse_timestamp_after(line, "time=");
    if (!t) return;
    double p = std::round(*t / duration * 100);
    if (!(p > 0)) p = 0;
    if (p > 99) p = 99;
    int percent = static_cast<int>(p);
    if (gate.changed(percent)) on_percent(percent);
  }, options));
}

}  // namespace hx::ffmpeg
