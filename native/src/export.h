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
        json::field("audioBitrateKbps", &ExportRequest::audio_bitrate_kbps));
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
// folder and starts the render job; answers with the job's id at once.
Result<std::string> start_export(App& app, ExportRequest request);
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

// The latest export started for an output file wins it. Every export, video or MP3, claims its
// output when it starts, and its finished file takes the output's name only while no export
// started after it has claimed the same file: an export the user has since redone never lands
// over the newer file.
class OutputClaim {
 public:
  OutputClaim(std::filesystem::path output, std::string_view job_id);
  // Renames `partial` onto the output while this is still the latest claim on it: true when
  // renamed, false when a later export has claimed the file (nothing is renamed then); fails
  // with the system's text. The check and the rename are one step.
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
// process is no longer running; those of a live process are left alone.
void remove_stale_partials(App& app);

// ---- The ffmpeg run of one export ----

enum class Framing { Widescreen, Pad, Center, Follow };

struct StagedOverlay {
  std::filesystem::path png;
  double start_time = 0;
  double end_time = 0;
};
struct ClipInput {
  std::filesystem::path path;
  double duration = 0;  // seconds; 0 when unknown
  bool has_audio = false;
};
struct MusicUse {
  std::filesystem::path path;
  double start = 0;
  double duration = 0;  // > 0
  double volume = 1;
};

// Everything one render needs, settled before ffmpeg starts: what the request decides
// (plan_request), the files the job has staged and what ffmpeg said of the inputs.
struct RenderPlan {
  std::filesystem::path source;
  std::filesystem::path output;

  // The picture.
  std::vector<Segment> segments;  // the kept ranges; none keeps the whole source
  std::vector<ClipInput> clips;   // appended after the sermon, in order
  std::uint32_t width = 0;        // the source's frame; known when there are clips or the output is vertical
  std::uint32_t height = 0;
  double fps = 30;
  Framing framing = Framing::Widescreen;
  std::optional<std::pair<int, int>> widescreen_size;  // the widescreen output's size, when not the source's
  std::filesystem::path camera_file;                   // follow framing
  double crop_x = 0;                                   // follow framing
  std::vector<StagedOverlay> overlays;
  OverlayAnimation animation = OverlayAnimation::Fade;
  std::optional<std::filesystem::path> captions_file;

  // The sound.
  bool muted = false;
  bool normalize = false;        // loudness normalisation of the finished mix; never when muted
  std::optional<double> volume;  // the sermon's own volume, when it is not 1 (within 0.01)
  std::optional<MusicUse> music;
  // A source without sound gets a silent stand-in of this length wherever the graph reads
  // the source's audio.
  bool source_has_audio = true;
  double source_duration = 0;

  // The encoding.
  bool hevc = false;
  std::string video_bitrate = "6M";  // as ffmpeg reads it: "6M", "2500k"
  std::optional<double> frame_rate;  // a forced output rate
  AudioCodec audio_codec = AudioCodec::Aac;
  std::uint32_t audio_bitrate_kbps = 192;  // AAC only

  // The output's length (the kept footage and the clips), 0 when unknown. ffmpeg's progress is
  // counted against it, and mixed sound is held to it, so picture and sound end together.
  double length = 0;
  // Where ffmpeg's percents start on the progress bar (above the camera analysis or a measuring).
  int progress_base = 0;
};

// The part of the plan that follows from the request alone, rendering `source` into `output`.
RenderPlan plan_request(const ExportRequest& request, const std::filesystem::path& source,
                        const std::filesystem::path& output);
// The crop width of vertical output: the largest even number not above 9H/16.
std::uint32_t crop_width(std::uint32_t height);
Framing choose_framing(const ExportRequest& request, std::uint32_t width, std::uint32_t height);
// Whether any graph stage reads the source's audio stream.
bool reads_source_audio(const RenderPlan& p);
// The whole ffmpeg argument list (without the program), each argument one text.
std::vector<std::string> compose_args(const RenderPlan& p);

// The pieces compose_args is made of, in the order it uses them.

// The inputs: the source, each overlay card (card k is input k + 1), each clip with a silent
// stand-in after a clip without sound, the music, then the source's own stand-in when needed.
struct GraphInputs {
  struct Clip {
    int video = 0;
    int audio = 0;
  };
  std::vector<std::string> args;  // from "-y" to the last input
  std::vector<Clip> clips;
  int music = -1;
  std::string source_audio = "0:a";
};
GraphInputs input_args(const RenderPlan& p);

// A filter graph as its stages write it: the chains so far, each ending in ';', and the labels
// that now carry the picture and the sound. "N:v" and "N:a" name an input's stream; any other
// label is the output of a chain.
struct FilterGraph {
  std::string chains;
  std::string video = "0:v";
  std::string audio = "0:a";
};
// The kept ranges, each cut from the source and joined in order; nothing when there are none.
void cut_stage(FilterGraph& g, const std::vector<Segment>& segments);
// The sermon, then each clip, all brought to the source's frame and rate and joined.
void clips_stage(FilterGraph& g, const RenderPlan& p, const std::vector<GraphInputs::Clip>& clips);
// The picture brought to the output's size and shape.
void framing_stage(FilterGraph& g, const RenderPlan& p);
// The sermon's own volume.
void volume_stage(FilterGraph& g, double volume);
// The music from input `input`, cut, delayed to its start and mixed under the sermon; the mix is
// held to `length` when that is known.
void music_stage(FilterGraph& g, const MusicUse& music, int input, double length);
// The overlay cards, each shown over its time range.
void overlays_stage(FilterGraph& g, const RenderPlan& p);
// The encoder and output options, ending with the output path.
std::vector<std::string> output_args(const RenderPlan& p);

// The captions chain "[{label}]subtitles=filename={path}[vsubs];" and its label "vsubs".
std::pair<std::string, std::string> subtitles_stage(std::string_view input_label,
                                                    const std::filesystem::path& captions_file);
// The loudness normalisation chain (EBU R128 to -16 LUFS, true peak -1.5 dB, range 11 LU)
// "[{label}]loudnorm=I=-16:TP=-1.5:LRA=11[anorm];" and its label "anorm"; the video export and
// the audio-only export normalise alike.
std::pair<std::string, std::string> loudness_stage(std::string_view input_label);
// A path as one filter option value inside a filter graph. ffmpeg unescapes such a value
// twice (the graph, then the filter's options), so it is escaped for both: first ' : \ for
// the option level, then ' , : ; [ \ ] for the graph level.
std::string escape_filter_path(std::string_view path);

// File-name cleaning used by start_export, publish_dir and export_audio.
std::string sanitise(std::string_view name);
// The user's video folder joined with "Homilux" (not created). "No Movies folder available: {}".
// When the platform names no video folder, ~/Videos stands in.
Result<std::filesystem::path> default_export_dir(App& app);

// Where output goes: `chosen` trimmed, or default_export_dir when it is absent or blank, then
// `subfolder` inside it when one is given; created. "Could not create {folder}: {error}".
Result<std::filesystem::path> output_folder(App& app, const std::optional<std::string>& chosen,
                                            std::string_view subfolder = {});

// Whether an export may write `output`. Not over a file it is made from (`inputs`: the
// recording, the clips, the music), which would be gone once the finished file takes its name:
// "Could not save {output}: the export is made from that file; choose another name or folder".
// Not over a read-only file, which a save keeps too: "Could not save {output}: the file is
// read-only".
Status usable_output(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// The command publish_dir: base (trimmed) or the default folder, joined with sanitise(name),
// created; the folder's path as text.
Result<std::string> publish_dir(App& app, std::string_view name, const std::optional<std::string>& base);

// Video encoders. The export names its encoders as the macOS build uses them (VideoToolbox:
// "h264_videotoolbox" and "hevc_videotoolbox"); this is the one place that maps them for the
// platform at hand (libx264 and libx265 on Linux). video_encoder gives the platform's encoder name;
// video_encoder_args the whole encoder option list for that name at a bitrate ("6M", "1200k"):
// "-c:v", the encoder, its speed preset where it has one, "-tag:v" "hvc1" for HEVC,
// "-allow_sw" "1" where the encoder knows it, then "-b:v" and the bitrate.
std::string video_encoder(std::string_view name);
std::vector<std::string> video_encoder_args(std::string_view name, std::string_view bitrate);

// The command export_audio (export_audio.cpp): the kept segments of the source's sound as one
// MP3 in the export folder; answers the written file's path.
Result<std::string> export_audio(App& app, const std::string& source_path, const std::vector<Segment>& segments,
                                 const std::optional<std::string>& output_name, bool normalize_audio,
                                 const std::optional<std::string>& output_dir);
// Its ffmpeg arguments (without the program).
std::vector<std::string> audio_args(const std::string& source, const std::vector<Segment>& segments,
                                    bool normalize_audio, const std::string& output);

}  // namespace hx::exporting
