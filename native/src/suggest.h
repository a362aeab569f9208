#pragma once
// Edit suggestions from a transcript: cuts of silence found in the word timings, and clips,
// cuts and compilations proposed by Gemini and checked against the transcript's duration.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "transcript.h"
#include "util/json.h"
#include "util/result.h"

namespace hx {

// One stretch of the source video, in seconds.
struct Range {
  double start = 0;
  double end = 0;
  static constexpr std::string_view json_name = "Range";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("start", &Range::start), json::field("end", &Range::end));
  }
};

struct Suggestion {
  std::string kind;  // "delete", "clip" or "compilation"
  double start = 0;
  double end = 0;
  std::vector<Range> ranges;
  std::string title;
  std::string reason;
  std::string source;  // "silence" or "ai"

  static Suggestion single(std::string kind, std::string title, std::string reason, std::string source,
                           double start, double end);

  static constexpr std::string_view json_name = "Suggestion";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("kind", &Suggestion::kind), json::field("start", &Suggestion::start),
                           json::field("end", &Suggestion::end), json::field("ranges", &Suggestion::ranges),
                           json::field("title", &Suggestion::title), json::field("reason", &Suggestion::reason),
                           json::field("source", &Suggestion::source));
  }
};

// One part of a compilation as Gemini writes it.
struct RawRange {
  std::string start;
  std::string end;
  static constexpr std::string_view json_name = "RawRange";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("start", &RawRange::start), json::field("end", &RawRange::end));
  }
};

namespace suggest {

extern const std::string_view kSuggestPrompt;
extern const std::string_view kCompilationPrompt;
extern const std::string_view kSuggestRules;

std::vector<Suggestion> silence_suggestions(const Transcript& transcript);

Result<std::vector<Suggestion>> gemini_suggestions(const std::filesystem::path& scratch, std::string_view model,
                                                   std::string_view key, const Transcript& transcript,
                                                   bool compilations);

// The parts of a compilation in ascending order of start, or none when it is to be dropped.
std::optional<std::vector<Range>> validate_ranges(const std::vector<RawRange>& raw, double duration);

// The prompt and request body Gemini is asked with.
std::string prompt(const Transcript& transcript, bool compilations);
Json request_body(const Transcript& transcript, bool compilations);

// The command suggest_edits.
Result<std::vector<Suggestion>> suggest_edits(App& app, const Transcript& transcript, bool compilations);

}  // namespace suggest
}  // namespace hx
