#pragma once
// The filter graph of one export: the render plan settled before ffmpeg starts, and the stages
// that write its graph and arguments. For the export's own files (export.cpp, export_audio.cpp)
// and their tests; other modules call export.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export.h"

namespace hx::exporting {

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
  std::filesystem::path graph_file;  // where a long filter graph is handed over; empty: never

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

// A filter graph longer than this stays out of the argument list: the system takes no single
// argument over 128 KiB, which a long edit's graph passes.
inline constexpr std::size_t kLongGraphBytes = 64 * 1024;
// Moves the graph of "-filter_complex" into `script` when it is long, handing it to ffmpeg as
// "-filter_complex_script" and the file's path; a short graph stays as it is. Fails with the
// system's text when the file cannot be written.
Status graph_into_file(std::vector<std::string>& args, const std::filesystem::path& script);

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

}  // namespace hx::exporting
