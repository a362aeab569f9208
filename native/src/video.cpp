// Opening the sermon video and other media, the proxy with its filmstrip, and frame grabs.
#include "video.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <system_error>

#include "export.h"
#include "ffmpeg.h"
#include "opened.h"
#include "util/cache.h"
#include "util/codec.h"
#include "util/tasks.h"
#include "util/files.h"
#include "util/text.h"

namespace hx::video {

namespace fs = std::filesystem;

namespace {

const FileFilter kVideoFilter{"Video", {"mp4", "mov", "m4v", "mkv", "webm", "avi"}};
const FileFilter kAudioFilter{"Audio", {"mp3", "wav", "m4a", "aac", "ogg", "flac", "aiff"}};

Failure not_a_file(const fs::path& p) { return fail(fmt::format("{} is not a file on disk", text::path_text(p))); }

std::string last_component(const fs::path& p, std::string_view fallback) {
  fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return std::string(fallback);
  return text::path_text(name);
}

// Shows an open-one-file dialog on the blocking pool and turns the answer into a path.
Result<std::optional<fs::path>> choose_file(App& app, std::string_view title, const FileFilter& filter) {
  auto shown = tasks::blocking([&app, title, &filter] { return app.open_file(title, filter); });
  if (!shown) return fail(fmt::format("File dialog failed: {}", shown.error()));
  if (!*shown) return fail(fmt::format("File dialog failed: {}", shown->error()));
  std::optional<fs::path> picked = **shown;
  if (!picked) return std::optional<fs::path>{};
  if (picked->empty() || !picked->is_absolute())
    return fail(fmt::format("Unusable file selection: {} is not a local file path", text::path_text(*picked)));
  return picked;
}

void warn(std::string_view message) { fmt::print(stderr, "homilux: warning: {}\n", message); }

// The proxy's picture: 480 lines, the width keeping the shape, even. Bilinear rather than the
// default bicubic: the scale is the one step of the build that runs on a single thread, and
// for a preview picture bilinear costs much less of it with no visible difference.
constexpr std::string_view kProxyScale = "scale=-2:480:flags=bilinear";

// The proxy's sound: AAC. A source whose sound is AAC-LC already (nearly every camera, phone
// and recorder writes it) has it copied as it is: encoding it again is nearly half the work of
// ffmpeg's main thread, which no other thread can take over, for sound no better than the
// source's.
std::vector<std::string> proxy_sound(const ffmpeg::MediaInfo& facts) {
  return {"-c:a", facts.aac_lc_audio ? "copy" : "aac"};
}

// The proxy's encode: a key frame every 15 frames, AAC sound. Without `filtered`, its picture
// is scaled by its own filter; with it, the run's filter graph feeds it the scaled picture.
std::vector<std::string> proxy_output(const fs::path& out, const ffmpeg::MediaInfo& facts, bool filtered = false) {
  std::vector<std::string> args;
  if (!filtered) args.insert(args.end(), {"-vf", std::string(kProxyScale)});
  args.insert(args.end(), {"-g", "15"});
  for (auto& a : exporting::video_encoder_args("h264_videotoolbox", "1.2M")) args.push_back(std::move(a));
  for (auto& a : proxy_sound(facts)) args.push_back(std::move(a));
  args.push_back(text::path_text(out));
  return args;
}

// The proxy and the filmstrip from one decode and one scale of the source: the pictures are
// taken from the proxy's own 480-line frames, so the full-size frames are scaled once. The
// graph's unnamed output (the proxy's picture) goes to the first output, which still picks its
// sound itself; the pictures go to the second.
std::vector<std::string> proxy_and_filmstrip(const fs::path& out, const ffmpeg::MediaInfo& facts,
                                             const fs::path& pictures) {
  std::vector<std::string> args{"-filter_complex",
                                fmt::format("[0:v]{},split=2[strip];[strip]{}[pictures]", kProxyScale,
                                            filmstrip_filter(facts.duration.value_or(0)))};
  for (auto& a : proxy_output(out, facts, true)) args.push_back(std::move(a));
  args.insert(args.end(), {"-map", "[pictures]", "-vframes", "20", text::path_text(pictures)});
  return args;
}

// The filmstrip's pictures, numbered from 01 in the pattern `pictures`.
std::vector<std::string> filmstrip_output(double duration, const fs::path& pictures) {
  return {"-vf", filmstrip_filter(duration), "-vframes", "20", text::path_text(pictures)};
}

// The arguments of one ffmpeg run that decodes `source` once for all the outputs listed.
std::vector<std::string> args_for(const fs::path& source, std::initializer_list<std::vector<std::string>> outputs) {
  std::vector<std::string> args{"-y", "-i", text::path_text(source)};
  for (const auto& output : outputs) args.insert(args.end(), output.begin(), output.end());
  return args;
}

// Whether the listing takes `p` for one of the filmstrip's pictures: a name led by the picture
// prefix, ending exactly in ".jpg".
bool filmstrip_name(const fs::path& p, const std::string& prefix) {
  return p.extension() == ".jpg" && p.filename().string().starts_with(prefix);
}

// Removes every picture the listing would take (folders in the way are left), so no filmstrip
// outlives the proxy it was made with, and a new one is never listed with pictures of another.
void remove_filmstrip(const fs::path& proxies, const std::string& prefix) {
  std::error_code ec;
  std::vector<fs::path> pictures;
  for (fs::directory_iterator it(proxies, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (filmstrip_name(it->path(), prefix)) pictures.push_back(it->path());
  for (const auto& p : pictures)
    if (!fs::is_directory(fs::symlink_status(p, ec))) fs::remove(p, ec);
}

Status build_proxy(App& app, const fs::path& source, const fs::path& proxy, const fs::path& proxies,
                   const std::string& prefix) {
  // A second build of the same source waits for the first, then finds its proxy.
  auto lock_of_this_proxy = files::lock_for(proxy);
  std::lock_guard lock(*lock_of_this_proxy);
  // Taken before the source is read: a file replaced during the build leaves a proxy marked as
  // made from the earlier one, which the next call builds again.
  const auto made_from = cache::source_stamp(source);
  if (cache::made_from(proxy, made_from)) return ok();
  // No proxy yet, or one of an earlier recording at this path (this week's copied over last
  // week's): that one and every picture of its filmstrip go before the new build, so a shorter
  // recording never lists pictures of a longer one and a failed build leaves nothing behind.
  std::error_code removed;
  if (!fs::is_directory(fs::symlink_status(proxy, removed))) fs::remove(proxy, removed);
  remove_filmstrip(proxies, prefix);

  const ffmpeg::MediaInfo facts = ffmpeg::probe(source);
  const double duration = facts.duration.value_or(0);
  // The encode goes to a name of its own and becomes the proxy only once complete: an
  // interrupted build (the app quit or crashed mid-encode) must never leave a file that later
  // calls would take for a finished proxy. It is noted as a render's is, so the next start
  // removes what a build killed with the application left.
  const fs::path partial = exporting::partial_path(proxy, text::path_text(proxy.stem()));
  exporting::PartialNote note(app, partial);
  // Percents only grow, also when the encode starts over below.
  int shown = -1;
  auto on_percent = [&app, &shown](int percent) {
    if (percent <= shown) return;
    shown = percent;
    app.emit("proxy-progress", percent);
  };

  // A run counts only once its proxy is whole: ffmpeg can fail to write the file's end (a full
  // disk) and still exit with 0.
  auto encode = [&](const std::vector<std::string>& args) -> Status {
    exporting::RunWatch watch;
    Status ran = ffmpeg::run_with_progress(args, duration, on_percent, {},
                                           [&watch](std::string_view line) { watch.see(line); });
    if (watch.error()) return fail(fmt::format("Could not store the proxy: {}", *watch.error()));
    if (!ran) return ran;
    if (auto whole = exporting::whole_file(partial, watch, duration, 0.5, facts.has_audio); !whole)
      return fail(fmt::format("Could not store the proxy: {}", whole.error()));
    return ok();
  };
  const fs::path pictures = proxies / (prefix + "_%02d.jpg");

  // One decode of the source makes both the proxy and the filmstrip (whose spacing needs the
  // duration). ffmpeg stops every output when one of them fails, so after a failed run the two
  // are made again one after the other: a fault in the filmstrip alone (a source without
  // pictures, a picture that cannot be written) still gives the proxy and only a warning, and a
  // fault in the proxy is reported as the proxy's own.
  bool filmstrip_made = duration > 0 && encode(proxy_command(source, facts, partial, pictures)).ok();
  if (duration > 0 && !filmstrip_made) remove_filmstrip(proxies, prefix);
  Status encoded = filmstrip_made ? ok() : encode(args_for(source, {proxy_output(partial, facts)}));
  std::error_code ec;
  if (!encoded) {
    fs::remove(partial, ec);
    return encoded;
  }
  if (made_from) cache::mark_made_from(partial, *made_from);
  fs::rename(partial, proxy, ec);
  if (ec) {
    fs::remove(partial, ec);
    remove_filmstrip(proxies, prefix);
    return fail(fmt::format("Could not store the proxy: {}", ec.message()));
  }

  if (duration > 0 && !filmstrip_made) {
    Status made = ffmpeg::run_quiet(args_for(source, {filmstrip_output(duration, pictures)}));
    if (!made) warn(fmt::format("filmstrip generation failed: {}", made.error()));
  }
  return ok();
}

std::atomic<unsigned long> grab_sequence{0};

// Removes the grab's scratch file on every way out.
struct ScratchFile {
  fs::path path;
  ~ScratchFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

Result<std::string> grab(const fs::path& source, double time) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  ScratchFile scratch{tmp / fmt::format("homilux_frame_{}_{}.png", static_cast<long>(::getpid()), ++grab_sequence)};
  double t = time < 0 ? 0 : time;
  Status ran = ffmpeg::run_quiet(
      {"-y", "-ss", fmt::format("{:.3f}", t), "-i", text::path_text(source), "-frames:v", "1", text::path_text(scratch.path)});
  if (!ran) return fail(fmt::format("Could not read that frame: {}", ran.error()));
  auto bytes = files::read_file(scratch.path);
  if (!bytes) return fail(fmt::format("Could not read the frame: {}", bytes.error()));
  return "data:image/png;base64," + codec::base64_encode(*bytes);
}

}  // namespace

Status allow_asset(App& app, const fs::path& path) {
  Status granted = app.allow_asset(path);
  if (!granted) return fail(fmt::format("Could not grant access to {}: {}", text::path_text(path), granted.error()));
  return ok();
}

Result<VideoInfo> describe(App& app, const fs::path& path) {
  if (!files::is_regular_file(path)) return not_a_file(path);
  HX_CHECK(allow_asset(app, path));
  return VideoInfo{text::path_text(path), last_component(path, "video"), opened::note(path).duration};
}

Result<std::optional<VideoInfo>> pick_video(App& app) {
  HX_TRY(auto picked, choose_file(app, "Open a video", kVideoFilter));
  if (!picked) return std::optional<VideoInfo>{};
  HX_TRY(auto info, describe(app, *picked));
  return std::optional<VideoInfo>(std::move(info));
}

Result<std::optional<MediaInfo>> pick_media(App& app, std::string_view kind) {
  bool music = kind == "audio";
  HX_TRY(auto picked, music ? choose_file(app, "Choose background music", kAudioFilter)
                            : choose_file(app, "Add a clip to the sequence", kVideoFilter));
  if (!picked) return std::optional<MediaInfo>{};
  // Music and clips are never played by the web view, so they get no asset access.
  if (!files::is_regular_file(*picked)) return not_a_file(*picked);
  return std::optional<MediaInfo>(
      MediaInfo{text::path_text(*picked), last_component(*picked, "media"), ffmpeg::probe_duration(*picked)});
}

Result<VideoInfo> load_local(App& app, std::string_view path) { return describe(app, fs::path(std::string(text::trim(path)))); }

std::vector<std::string> proxy_command(const fs::path& source, const ffmpeg::MediaInfo& facts, const fs::path& proxy,
                                       const fs::path& pictures) {
  if (!(facts.duration.value_or(0) > 0)) return args_for(source, {proxy_output(proxy, facts)});
  return args_for(source, {proxy_and_filmstrip(proxy, facts, pictures)});
}

std::string filmstrip_filter(double duration) {
  double interval = std::max(duration / 20.0, 0.1);
  return fmt::format("fps=1/{:.4f},scale=140:-2", interval);
}

Result<ProxyInfo> prepare_proxy(App& app, const std::string& path) {
  fs::path source(path);
  if (!files::is_regular_file(source)) return not_a_file(source);
  HX_CHECK(opened::facts(source));
  auto root = app.cache_root();
  if (!root) return fail(fmt::format("No cache directory available: {}", root.error()));
  fs::path proxies = *root / "proxies";
  std::error_code ec;
  fs::create_directories(proxies, ec);
  if (ec) return fail(fmt::format("Could not create the proxy cache: {}", ec.message()));

  std::string key = cache::cache_key(source);
  fs::path proxy = proxies / fmt::format("proxy_{}.mp4", key);
  std::string prefix = fmt::format("thumb_{}", key);

  auto built = tasks::blocking([&] { return build_proxy(app, source, proxy, proxies, prefix); });
  if (!built) return fail(fmt::format("Proxy build did not finish: {}", built.error()));
  HX_CHECK(*built);
  HX_CHECK(allow_asset(app, proxy));

  std::vector<fs::path> pictures;
  fs::directory_iterator it(proxies, ec);
  if (ec) return fail(fmt::format("Could not read the proxy cache: {}", ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (!filmstrip_name(p, prefix)) continue;
    // A picture the page could not load (a folder, a broken link, a file without read access)
    // is passed over; the others still make the filmstrip.
    if (!files::is_regular_file(p) || ::access(p.c_str(), R_OK) != 0) continue;
    pictures.push_back(p);
  }
  std::sort(pictures.begin(), pictures.end());

  ProxyInfo info{text::path_text(proxy), {}};
  for (const auto& p : pictures) {
    if (Status granted = allow_asset(app, p); !granted) {
      warn(granted.error());
      continue;
    }
    info.thumbnails.push_back(text::path_text(p));
  }
  return info;
}

Result<std::string> grab_frame(const std::string& source_path, double time) {
  fs::path source(source_path);
  if (!files::is_regular_file(source)) return not_a_file(source);
  auto grabbed = tasks::blocking([&] { return grab(source, time); });
  if (!grabbed) return fail(fmt::format("Frame grab did not finish: {}", grabbed.error()));
  return *grabbed;
}

}  // namespace hx::video
