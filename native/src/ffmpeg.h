#pragma once
// Locating ffmpeg (once per process), its filters and encoders, probes of media files, and the
// runners that start ffmpeg for real work.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace hx::ffmpeg {

// "ffmpeg could not be found. Homilux normally ships its own; ..."
extern const std::string_view kNotFound;
// How a user of this platform installs a complete ffmpeg; messages that ask for one name it.
inline constexpr std::string_view kInstallCommand = "sudo apt install ffmpeg";

// The ffmpeg executable: HOMILUX_FFMPEG, the one shipped beside the executable, the fixed
// install locations, then `which ffmpeg`. Searched once per process (FFMPEG), a failed search
// included.
std::optional<std::filesystem::path> find_ffmpeg();
// The tests' way to stand in for the fixed install locations (a machine's own /usr/bin/ffmpeg
// cannot be hidden without privileges). Counts only when called before the first search.
void set_fixed_locations(std::vector<std::filesystem::path> locations);

bool has_filter(std::string_view name);
bool has_encoder(std::string_view name);

std::optional<double> parse_timestamp_after(std::string_view text, std::string_view marker);

// Readers of the text ffmpeg -i prints: the first video line's size (each side 16..16384) and
// frame rate (0 < fps <= 480).
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_dimensions(std::string_view probe_text);
std::optional<double> parse_fps(std::string_view probe_text);

// What one ffmpeg -i run tells of a media file, each fact read as the readers above read it.
struct MediaInfo {
  std::optional<double> duration;  // the container's "Duration: " (not range-checked; can be 0)
  bool has_audio = false;          // any audio stream
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions;  // of the first video stream
  std::optional<double> fps;                                          // of the first video stream
  // The file has sound and every audio stream is AAC-LC, so whichever stream ffmpeg picks can be
  // copied as it is wherever AAC is wanted.
  bool aac_lc_audio = false;
  // ffmpeg opened the file and listed its streams: what the facts leave out, the file lacks.
  bool listed = false;
};

// One ffmpeg -i <path>, its error output read for every fact at once. Never fails: without
// ffmpeg, or when it cannot start or says nothing readable, the facts are simply absent.
MediaInfo probe(const std::filesystem::path& path);
// probe(path).duration, for callers that need nothing else.
std::optional<double> probe_duration(const std::filesystem::path& path);

// Runs ffmpeg with its output unused. "Could not start ffmpeg: {}", "ffmpeg exited with code {}";
// both runners add ffmpeg's own last error line to the latter ("ffmpeg exited with code 1: No
// space left on device"), unless ffmpeg was killed.
Status run_quiet(const std::vector<std::string>& args);
// Runs ffmpeg handing each line of its error output to `on_line`, and its process id, once it
// runs, to `on_started`. Fails as run_quiet does.
Status run_reading(const std::vector<std::string>& args, const std::function<void(std::string_view)>& on_line,
                   const std::function<void(int)>& on_started = {});
// Runs ffmpeg reading "time=" from its error output as whole percents (0..99) of `duration`,
// reporting only changes; nothing when duration <= 0. When `stop` is given it is asked at each
// line ffmpeg prints, and ffmpeg is killed once it answers true ("ffmpeg exited with code -1").
// `on_line`, when given, hears every line as well.
Status run_with_progress(const std::vector<std::string>& args, double duration,
                         const std::function<void(int)>& on_percent, const std::function<bool()>& stop = {},
                         const std::function<void(std::string_view)>& on_line = {});

// The command ffmpeg_available.
bool ffmpeg_available();

}  // namespace hx::ffmpeg
