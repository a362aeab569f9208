#pragma once
// Scripture references in transcripts: written ("John 3:16") or spoken ("first Corinthians
// thirteen verse four"), each checked against the verse text that the preacher reads next.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bible.h"
#include "app.h"
#include "transcript.h"
#include "util/json.h"
#include "util/result.h"

namespace hx {

// One detected passage, ready for the page to turn into a scripture overlay.
struct Detection {
  std::string reference;
  std::string translation;
  std::string text;
  double start = 0;
  double end = 0;
  double confidence = 0;
  bool reading_found = false;
  std::string spoken;
  static constexpr std::string_view json_name = "Detection";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("reference", &Detection::reference),
                           json::field("translation", &Detection::translation),
                           json::field("text", &Detection::text), json::field("start", &Detection::start),
                           json::field("end", &Detection::end),
                           json::field("confidence", &Detection::confidence),
                           json::field("readingFound", &Detection::reading_found),
                           json::field("spoken", &Detection::spoken));
  }
};

namespace detect {

// A matchable piece of a transcript word: cut at hyphens and en dashes, then normalised.
struct Token {
  std::string text;
  std::size_t word = 0;  // index of the Word it came from
};

std::vector<Token> tokens(const Transcript& transcript);

// A number read from the tokens: its value and the index of the first token not consumed.
struct Number {
  std::uint32_t value = 0;
  std::size_t next = 0;
};

// Digits ("16") or English number words ("one hundred and nineteen") starting at `i`.
std::optional<Number> read_number(std::span<const Token> tokens, std::size_t i);

// A candidate book name from a window of tokens: a leading ordinal ("first", "2nd") becomes its
// digit, and the tokens are joined by single spaces.
std::string read_book(std::span<const Token> window);

bool chapter_exists(const bible::Bible& bible, std::string_view book, std::uint32_t chapter);

// One reference found in the tokens.
struct RefHit {
  std::string book;
  std::size_t first_token = 0;  // first token of the book name
  std::size_t end_token = 0;    // first token after the reference
  std::uint32_t chapter = 0;
  std::uint32_t verse = 0;
  bool stated = false;  // the verse was given, not assumed
};

// Every reference in order; hits never overlap. Book names and chapters are those of `bible`.
std::vector<RefHit> find_references(std::span<const Token> tokens, const bible::Bible& bible);

// A verse word of the passage, in reading order.
struct VerseWord {
  std::string text;
  std::uint32_t verse = 0;
};

// How well the words after a reference follow one translation's verse text.
struct Alignment {
  std::string code;
  std::size_t matched = 0;
  double ratio = 0;
  std::size_t last_token = 0;
  std::uint32_t last_verse = 0;
};

// Short words and common function words, which only weakly show that a passage is read.
bool is_weak(std::string_view word);

// Walks the verse words through the tokens from `start`; nothing when no content word matched.
// The result's code is left empty.
std::optional<Alignment> align_words(std::span<const VerseWord> words, std::span<const Token> tokens,
                                     std::size_t start);

// The best alignment of a hit over the requested translation and then KJV, NIV, NKJV, NLT;
// translations that cannot be loaded or lack the chapter are skipped.
std::optional<Alignment> align(const RefHit& hit, std::span<const Token> tokens,
                               const std::filesystem::path& folder, std::string_view code);

// Orders the detections by start, keeps the most confident of the same reference within 30 s,
// and ends each one shortly before the next begins.
std::vector<Detection> finish(std::vector<Detection> detections);

Result<std::vector<Detection>> detect(const std::filesystem::path& folder, const Transcript& transcript,
                                      std::string_view translation);

// The command `detect_scriptures`.
Result<std::vector<Detection>> detect_scriptures(App& app, const Transcript& transcript,
                                                 std::string_view translation);

}  // namespace detect
}  // namespace hx
