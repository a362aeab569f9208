#pragma once
// Export request and job, folders, and the names shared with the audio-only export.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app.h"
#include "ffmpeg.h"
#include "segment.h"
#include "util/json.h"
#include "util/result.h"

namespace hx::exporting {

// The most one export takes: far above a four-hour sermon (a cut every 0.7 s, a card every 1.5 s),
// refused before the request's lists are read.
inline constexpr std::size_t kMaxSegments = 20000;
inline constexpr std::size_t kMaxOverlays = 10000;
// The highest output frame rate an export takes.
inline constexpr double kMaxFrameRate = 240;

// The request's text choices. Each is compared exactly, case and all, with the names of its
// table; an absent or null choice takes `absent`, every other text the default branch `other`.
enum class OutputFormat { Widescreen, Mobile };
enum class MobileFraming { Follow, Center };
enum class Container { Mp4, Mov };
enum class OverlayAnimation { None, Fade, Slide };
enum class VideoCodec { H264, Hevc };
enum class AudioCodec { Aac, Alac };

template <class E>
struct ChoiceName {
  std::string_view name;
  E value;
};
template <class E>
struct Choices;
template <>
struct Choices<OutputFormat> {
  static constexpr ChoiceName<OutputFormat> names[] = {{"widescreen", OutputFormat::Widescreen},
                                                       {"mobile", OutputFormat::Mobile}};
  static constexpr OutputFormat absent = OutputFormat::Widescreen, other = OutputFormat::Widescreen;
};
template <>
struct Choices<MobileFraming> {
  static constexpr ChoiceName<MobileFraming> names[] = {{"follow", MobileFraming::Follow},
                                                        {"center", MobileFraming::Center}};
  static constexpr MobileFraming absent = MobileFraming::Follow, other = MobileFraming::Follow;
};
template <>
struct Choices<Container> {
  static constexpr ChoiceName<Container> names[] = {{"mp4", Container::Mp4}, {"mov", Container::Mov}};
  static constexpr Container absent = Container::Mp4, other = Container::Mp4;
};
template <>
struct Choices<OverlayAnimation> {
  static constexpr ChoiceName<OverlayAnimation> names[] = {
      {"fade", OverlayAnimation::Fade}, {"slide", OverlayAnimation::Slide}, {"none", OverlayAnimation::None}};
  // Cards fade unless the request asks otherwise; a name the export does not know (an older
  // project's style, say) shows them plainly.
  static constexpr OverlayAnimation absent = OverlayAnimation::Fade, other = OverlayAnimation::None;
};
template <>
struct Choices<VideoCodec> {
  static constexpr ChoiceName<VideoCodec> names[] = {{"h264", VideoCodec::H264}, {"hevc", VideoCodec::Hevc}};
  static constexpr VideoCodec absent = VideoCodec::H264, other = VideoCodec::H264;
};
template <>
struct Choices<AudioCodec> {
  static constexpr ChoiceName<AudioCodec> names[] = {{"aac", AudioCodec::Aac}, {"alac", AudioCodec::Alac}};
  static constexpr AudioCodec absent = AudioCodec::Aac, other = AudioCodec::Aac;
};

// One text choice as the request carries it: a JSON string, read into its enumeration.
template <class E>
struct Choice {
  E value = Choices<E>::absent;
  static Result<Choice> from_json(const Json& j) {
    if (!j.is_string()) return json::invalid_type(j, "a string");
    const auto& text = j.get_ref<const std::string&>();
    for (const auto& n : Choices<E>::names)
      if (n.name == text) return Choice{n.value};
    return Choice{Choices<E>::other};
  }
  Json to_json() const {
    for (const auto& n : Choices<E>::names)
      if (n.value == value) return Json(std::string(n.name));
    return Json(nullptr);
  }
};
template <class E>
E choice(const std::optional<Choice<E>>& c) {
  return c ? c->value : Choices<E>::absent;
}

// One overlay image on the output timeline (the page adds keys such as isFullCard; ignored).
struct OverlayPayload {
  std::string png_base64;  // PNG in Base64, optionally after "data:image/png;base64,"
  double start_time = 0;
  double end_time = 0;
  static constexpr std::string_view json_name = "OverlayPayload";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("pngBase64", &OverlayPayload::png_base64),
                           json::field("startTime", &OverlayPayload::start_time),
                           json::field("endTime", &OverlayPayload::end_time));
  }
};

// Background music on the output timeline, played from the file's own beginning.
struct MusicTrackPayload {
  std::string source_path;
  double start_time = 0;
  double end_time = 0;
  double volume = 0;
  static constexpr std::string_view json_name = "MusicTrackPayload";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("sourcePath", &MusicTrackPayload::source_path),
                           json::field("startTime", &MusicTrackPayload::start_time),
                           json::field("endTime", &MusicTrackPayload::end_time),
                           json::field("volume", &MusicTrackPayload::volume));
  }
};

// The argument `request` of start_export. Booleans and extraClips may be absent but not null.
struct ExportRequest {
  std::string source_path;
  std::vector<Segment> segments;
  std::vector<OverlayPayload> overlays;
  std::string resolution;
  std::optional<std::string> output_name;
  std::optional<bool> normalize_audio;
  std::optional<std::string> captions_ass;
  std::optional<Choice<OutputFormat>> format;
  std::optional<Choice<MobileFraming>> mobile_framing;
  std::optional<double> video_volume;
  std::optional<MusicTrackPayload> music_track;
  std::optional<std::vector<std::string>> extra_clips;
  std::optional<Choice<OverlayAnimation>> overlay_animation;
  std::optional<std::string> output_dir;
  std::optional<Choice<VideoCodec>> video_codec;
  std::optional<std::uint32_t> video_bitrate_kbps;
  std::optional<double> frame_rate;
  std::optional<Choice<Container>> container;
  std::optional<bool> mute_audio;
  std::optional<Choice<AudioCodec>> audio_codec;
  std::optional<std::uint32_t> audio_bitrate_kbps;
  // The user is asked before a file already at the output path is replaced (the export dialog's
  // render); without it the file is replaced.
  std::optional<bool> ask_before_replacing;
  // A file already at the output path is never replaced: the export takes the first free name
  // "{stem} (2)", "{stem} (3)"... instead (the AI panel's clips).
  std::optional<bool> keep_existing;

  bool normalize() const { return normalize_audio.value_or(false); }
  bool muted() const { return mute_audio.value_or(false); }
  // 9:16 output ("mobile", as the page and the export menus call it).
  bool mobile() const { return choice(format) == OutputFormat::Mobile; }

  static constexpr std::string_view json_name = "ExportRequest";
  static constexpr auto json_fields() {
    return std::make_tuple(
        json::field("sourcePath", &ExportRequest::source_path), json::field("segments", &ExportRequest::segments),
        json::field("overlays", &ExportRequest::overlays), json::field("resolution", &ExportRequest::resolution),
        json::field("outputName", &ExportRequest::output_name),
        json::field("normalizeAudio", &ExportRequest::normalize_audio),
        json::field("captionsAss", &ExportRequest::captions_ass), json::field("format", &ExportRequest::format),
        json::field("mobileFraming", &ExportRequest::mobile_framing),
        json::field("videoVolume", &ExportRequest::video_volume),
        json::field("musicTrack", &ExportRequest::music_track),
        json::field("extraClips", &ExportRequest::extra_clips),
        json::field("overlayAnimation", &ExportRequest::overlay_animation),
        json::field("outputDir", &ExportRequest::output_dir), json::field("videoCodec", &ExportRequest::video_codec),
        json::field("videoBitrateKbps", &ExportRequest::video_bitrate_kbps),
        json::field("frameRate", &ExportRequest::frame_rate), json::field("container", &ExportRequest::container),
        json::field("muteAudio", &ExportRequest::mute_audio), json::field("audioCodec", &ExportRequest::audio_codec),
        json::field("audioBitrateKbps", &ExportRequest::audio_bitrate_kbps),
        json::field("askBeforeReplacing", &ExportRequest::ask_before_replacing),
        json::field("keepExisting", &ExportRequest::keep_existing));
  }
  static Result<ExportRequest> from_json(const Json& j);
};

// The payloads of export-progress, export-done and export-failed.
struct ExportProgress {
  std::string job_id;
  std::uint32_t progress = 0;
  static constexpr std::string_view json_name = "ExportProgress";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("jobId", &ExportProgress::job_id),
                           json::field("progress", &ExportProgress::progress));
  }
};
struct ExportDone {
  std::string job_id;
  std::string output_path;
  static constexpr std::string_view json_name = "ExportDone";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("jobId", &ExportDone::job_id),
                           json::field("outputPath", &ExportDone::output_path));
  }
};
struct ExportFailed {
  std::string job_id;
  std::string error;
  static constexpr std::string_view json_name = "ExportFailed";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("jobId", &ExportFailed::job_id), json::field("error", &ExportFailed::error));
  }
};

// The command start_export: checks the request, fixes the output file, prepares the scratch
// folder and starts the render job; answers with the job's id at once, or with none (and starts
// nothing) when the request asked before replacing a file there and the user kept it.
Result<std::optional<std::string>> start_export(App& app, ExportRequest request);
// The command pick_export_folder: the chosen folder's path, or none when dismissed.
Result<std::optional<std::string>> pick_export_folder(App& app);

// The body of one export job (runs on the blocking pool; reports only through events). With
// `at_opening`, what ffmpeg said of the source when the page opened it, which the job takes
// instead of asking again; the render then stops should the file change before it ends.
void render(App& app, const std::string& job_id, const ExportRequest& request, const std::filesystem::path& source,
            const std::filesystem::path& scratch, const std::filesystem::path& output,
            const std::optional<ffmpeg::MediaInfo>& at_opening = std::nullopt);

// "job_" and the milliseconds since 1970; within one process every id is new, even for jobs
// started in the same millisecond (such a job takes the next free millisecond's number).
std::string next_job_id();
// Where a job writes its output until ffmpeg has finished: a hidden name of its own beside the
// target, with the target's extension. `id` names the work (a job id, the proxy's name).
std::filesystem::path partial_path(const std::filesystem::path& output, std::string_view id);
// A message from the work on `partial` as the user knows it: ffmpeg names the file it writes, and
// every mention of the hidden partial file names the output instead.
std::string naming_output(std::string message, const std::filesystem::path& partial,
                          const std::filesystem::path& output);

// The latest export started for an output file wins it. Every export, video or MP3, is known by
// the number of its job id (the order it was started in), and its finished file takes the
// output's name unless an export started after it has already written that file: an export the
// user has since redone never lands over the newer file. An export that is still running or has
// failed holds nothing back; a running one replaces the file in turn when it finishes.
class OutputClaim {
 public:
  OutputClaim(std::filesystem::path output, std::string_view job_id);
  // Renames `partial` onto the output unless a later export has written it: true when renamed,
  // false when a later export's file is there (nothing is renamed then); fails with the
  // system's text. The check and the rename are one step.
  Result<bool> take(const std::filesystem::path& partial) const;
  // The failure of a superseded export: "This export was not saved: a newer export to {} was
  // started after it."
  std::string superseded() const;

 private:
  std::filesystem::path output_;
  std::uint64_t job_;
};

// While it lives, a note in the cache folder "renders" names `partial`, the file a render or a
// proxy build is writing (named by partial_path), so that the next start can find it wherever
// it was going should this process die before the work ends. Without a cache folder there is
// no note.
class PartialNote {
 public:
  PartialNote(App& app, const std::filesystem::path& partial);
  ~PartialNote();
  PartialNote(const PartialNote&) = delete;
  PartialNote& operator=(const PartialNote&) = delete;

 private:
  std::filesystem::path note_;
};

// At start: removes the partial files (and their notes) of renders and proxy builds whose
// process is no longer running; those of a live process are left alone. A note is read only as
// a small regular file (never through a link), and what it names is removed only when it is
// such a partial file in a folder renders were written to; any other note is only removed.
void remove_stale_partials(App& app);

// File-name cleaning used by start_export, publish_dir and export_audio, and by the page for the
// other files of a publish pack: letters and digits of every script and '-' stay, every other
// character becomes one '_'; a name left with none of them is "Homilux_export".
std::string sanitise(std::string_view name);
// The user's video folder joined with "Homilux" (not created). "No Movies folder available: {}".
// When the platform names no video folder, ~/Videos stands in.
Result<std::filesystem::path> default_export_dir(App& app);

// Where output goes: `chosen` trimmed, or default_export_dir when it is absent or blank, then
// `subfolder` inside it when one is given; created. "Could not create {folder}: {error}".
Result<std::filesystem::path> output_folder(App& app, const std::optional<std::string>& chosen,
                                            std::string_view subfolder = {});

// Whether an export may write `output`. Not over a folder: "{name} is a folder". Not under a
// name the file system cannot hold (too long, say), tried before anything is rendered: "Could
// not write {name}: {error}". Not over a file it is made from (`inputs`: the
// recording, the clips, the music), which would be gone once the finished file takes its name:
// "Could not save {output}: the export is made from that file; choose another name or folder".
// Not over a read-only file, which a save keeps too: "Could not save {output}: the file is
// read-only".
Status usable_output(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// The command publish_dir: a new folder for one Publish Pack in base (trimmed) or the default
// folder, named sanitise(name), or "{} (2)", "{} (3)"... when that name is taken, so a pack
// never replaces anything; every file the pack will write there is tried first, and a pack that
// cannot write one of them leaves no folder behind. The folder's path as text.
Result<std::string> publish_dir(App& app, std::string_view name, const std::optional<std::string>& base);

// What ffmpeg's error output tells of the file it writes, read line by line: a write that
// failed (ffmpeg 5.1 can fail to write the end of a file, on a full disk, and still exit with 0),
// and how far it got, the last time its status line showed.
class RunWatch {
 public:
  void see(std::string_view line);
  // The system's text of the first write error seen ("No space left on device").
  const std::optional<std::string>& error() const { return error_; }
  // Seconds of output written, as the last status line said.
  std::optional<double> length() const { return length_; }

 private:
  std::optional<std::string> error_;
  std::optional<double> length_;
};

// Whether the file ffmpeg wrote at `written` is whole before it takes the output's name: no
// write error was seen, the file is not empty, and (when `expected` is above 0) it is `expected`
// seconds long within `slack`. The length is the one ffmpeg's status line last showed for a file
// `with_sound`, which it times exactly; a picture alone it times short by a few frames, so such a
// file's own length is read back instead. Fails with the reason, for could_not_write.
Status whole_file(const std::filesystem::path& written, const RunWatch& watch, double expected, double slack,
                  bool with_sound);
// "Could not write {output's file name}: {reason}"
std::string could_not_write(const std::filesystem::path& output, std::string_view reason);
// The length of the kept ranges, each cut off at the source's end; with no ranges, the whole
// source. 0 when the source's length is unknown.
double kept_length(const std::vector<Segment>& segments, std::optional<double> source_length);

// Removes the folder publish_dir made for a pack (and the folders it made around it) when an
// export into `folder` has failed and left it empty, so a pack that wrote nothing leaves nothing
// and the next one takes the name again. Any other folder is left alone.
void unmake_empty_pack_folder(const std::filesystem::path& folder);

// Video encoders. The export names its encoders as the macOS build uses them (VideoToolbox:
// "h264_videotoolbox" and "hevc_videotoolbox"); this is the one place that maps them for the
// platform at hand (libx264 and libx265 on Linux). video_encoder gives the platform's encoder name;
// video_encoder_args the whole encoder option list for that name at a bitrate ("6M", "1200k"):
// "-c:v", the encoder, its speed preset where it has one, "-tag:v" "hvc1" for HEVC,
// "-allow_sw" "1" where the encoder knows it, then "-b:v" and the bitrate.
std::string video_encoder(std::string_view name);
std::vector<std::string> video_encoder_args(std::string_view name, std::string_view bitrate);

// The refusal of export_audio for a video without an audio stream.
inline constexpr std::string_view kNoSound = "This video has no sound to export";
// The command export_audio (export_audio.cpp): the kept segments of the source's sound as one
// MP3 in the export folder; answers the written file's path, or none when asked before
// replacing a file there and the user kept it.
Result<std::optional<std::string>> export_audio(App& app, const std::string& source_path,
                                                const std::vector<Segment>& segments,
                                                const std::optional<std::string>& output_name, bool normalize_audio,
                                                const std::optional<std::string>& output_dir,
                                                const std::optional<bool>& ask_before_replacing);
// Whether a file at `output` may be replaced: it is not there, the caller did not ask to be
// asked, or the user answered Replace.
Result<bool> may_replace(App& app, const std::filesystem::path& output, bool ask);
// Its ffmpeg arguments (without the program).
std::vector<std::string> audio_args(const std::string& source, const std::vector<Segment>& segments,
                                    bool normalize_audio, const std::string& output);

}  // namespace hx::exporting
