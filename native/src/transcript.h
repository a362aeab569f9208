#pragma once
// The transcript record shared by every subsystem, the transcript cache and the cache helpers.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/json.h"

namespace hx {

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

// Keeps letters, digits (any script, any numeric class), ':' and the ASCII apostrophe, lower-cased
// by the full Unicode mapping; drops everything else.
std::string normalise(std::string_view word);

}  // namespace transcript
}  // namespace hx
