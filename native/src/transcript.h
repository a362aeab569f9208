#pragma once
// The transcript record shared by every subsystem, the transcript cache and the cache helpers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <optional>
#include <tuple>
#include <vector>

#include "util/cache.h"
#include "util/json.h"
#include "util/result.h"

namespace hx {

class App;

struct Word {
  std::string text;
  double start = 0;
  double end = 0;
  static constexpr std::string_view json_name = "Word";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("text", &Word::text), json::field("start", &Word::start),
                           json::field("end", &Word::end));
  }
};

struct Transcript {
  std::string source_path;
  std::string engine;
  double duration = 0;
  std::vector<Word> words;
  static constexpr std::string_view json_name = "Transcript";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("sourcePath", &Transcript::source_path),
                           json::field("engine", &Transcript::engine),
                           json::field("duration", &Transcript::duration),
                           json::field("words", &Transcript::words));
  }
};

// A timed piece of text from cloud transcription; it has no JSON form.
struct Segment {
  std::string text;
  double start = 0;
  double end = 0;
};

// The payload of "transcript-progress".
struct TranscribeProgress {
  std::string stage;
  std::uint32_t percent = 0;
  static constexpr std::string_view json_name = "TranscribeProgress";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("stage", &TranscribeProgress::stage),
                           json::field("percent", &TranscribeProgress::percent));
  }
};

namespace transcript {

// transcripts/<cache_key>.json in the cache folder.
Result<std::filesystem::path> transcript_file(App& app, const std::filesystem::path& source);
// Best-effort write of the transcript's cache file; failures are ignored. `made_from` is the
// stamp its source had when the transcription began (cache::source_stamp), so that a file
// replaced meanwhile is not offered this transcript.
void save(App& app, const Transcript& transcript, std::optional<cache::Stamp> made_from);

// The commands save_transcript, cached_transcript and forget_transcript. A cached transcript is
// answered only while its source is the file it was made from (see cache::Stamp).
Status save_transcript(App& app, const Transcript& transcript);
Result<std::optional<Transcript>> cached_transcript(App& app, const std::filesystem::path& path);
Status forget_transcript(App& app, const std::filesystem::path& path);

// Words spread evenly over each segment's time (0.25 s each when it has no length).
std::vector<Word> from_segments(std::vector<Segment> segments);
// Lines of 15 words, each led by "[MM:SS] " of its first word's start.
std::string compact_text(const Transcript& transcript);

// Keeps letters, digits (any script, any numeric class), ':' and the ASCII apostrophe, lower-cased
// by the full Unicode mapping; drops everything else.
std::string normalise(std::string_view word);

}  // namespace transcript
}  // namespace hx
