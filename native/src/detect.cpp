// Scripture references in transcripts, written or spoken, checked against the verse read next.
#include "detect.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "util/text.h"

namespace hx::detect {

namespace {

struct NumberWord {
  std::string_view word;
  std::uint32_t value;
};

// Units, teens and round tens only: read_number builds other values from these, so "twenty" then
// "one" gives 21, and "hundred" is handled there rather than listed here.
constexpr std::array<NumberWord, 27> kNumberWords{{
    {"one", 1},        {"two", 2},        {"three", 3},     {"four", 4},      {"five", 5},
    {"six", 6},        {"seven", 7},      {"eight", 8},     {"nine", 9},      {"ten", 10},
    {"eleven", 11},    {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15},
    {"sixteen", 16},   {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},
    {"thirty", 30},    {"forty", 40},     {"fifty", 50},    {"sixty", 60},    {"seventy", 70},
    {"eighty", 80},    {"ninety", 90},
}};

// Words so common in scripture that matching them proves nothing: is_weak treats these, and any
// word under three bytes, as weak, so in align_words they neither count as evidence nor as a miss.
constexpr std::array<std::string_view, 52> kStopWords{
    "the", "and", "of",  "to",   "that",  "in",    "he",   "shall", "for",  "unto", "his",
    "a",   "they", "be", "is",   "was",   "him",   "it",   "with",  "not",  "all",  "thou",
    "thy", "my",  "me",  "you",  "your",  "we",    "us",   "but",   "so",   "as",   "on",
    "them", "their", "which", "will", "are", "have", "had", "this", "were", "from", "by",
    "i",   "am",  "an",  "at",   "or",    "if",    "then", "there",
};

// The translations align tries after the one requested, which always goes first and is not tried
// twice.
constexpr std::array<std::string_view, 4> kTranslations{"KJV", "NIV", "NKJV", "NLT"};

// How many tokens past the last match align_words searches for the next verse word: wide until the
// first match, medium for kBoost found words after an interjection reset, narrow while the reading
// is followed.
constexpr std::size_t kFirstWindow = 400;  // before the reading starts
constexpr std::size_t kBoostWindow = 150;  // just after an interjection
constexpr std::size_t kNextWindow = 12;    // while reading along
constexpr std::size_t kInterjectionWindow = 150;
// Consecutive unmatched strong words tolerated before align_words gives up or resets; kMaxResets
// caps the resets, and kMaxVerses caps how many verses verse_words reads from the start.
constexpr std::uint32_t kMaxMisses = 5;
constexpr std::uint32_t kMaxResets = 4;
constexpr std::uint32_t kBoost = 6;
constexpr std::uint32_t kMaxVerses = 25;

std::optional<std::uint32_t> number_word(std::string_view w) {
  for (const auto& n : kNumberWords)
    if (n.word == w) return n.value;
  return std::nullopt;
}

// Turns a spoken or written ordinal into the digit book keys begin with, so "first corinthians"
// becomes "1 corinthians", which canonical_book then matches case-insensitively.
std::optional<std::string_view> ordinal(std::string_view w) {
  if (w == "first" || w == "1st") return "1";
  if (w == "second" || w == "2nd") return "2";
  if (w == "third" || w == "3rd") return "3";
  return std::nullopt;
}

// Words of the verse and the ones after it, up to kMaxVerses, stopping at the first verse number
// the chapter lacks; each word is normalised like the transcript's tokens and tagged with its
// verse so an alignment can tell where the reading ended.
std::vector<VerseWord> verse_words(const bible::Chapter& chapter, std::uint32_t verse) {
  std::vector<VerseWord> out;
  for (std::uint32_t i = 0; i < kMaxVerses; ++i) {
    // Stops before verse + i would wrap: for verse 4294967295 only i = 0 is read.
    if (verse > std::numeric_limits<std::uint32_t>::max() - i) break;
    std::uint32_t v = verse + i;
    auto it = chapter.find(std::to_string(v));
    if (it == chapter.end()) break;
    for (std::string_view piece : text::split_whitespace(it->second)) {
      std::string w = transcript::normalise(piece);
      if (!w.empty()) out.push_back({std::move(w), v});
    }
  }
  return out;
}

// "verses", or "verse" after "next" or before a number: the preacher moving on in the passage.
bool interjection(std::span<const Token> tokens, std::size_t p) {
  std::size_t limit = std::min(p + kInterjectionWindow, tokens.size());
  for (std::size_t i = p; i < limit; ++i) {
    const std::string& t = tokens[i].text;
    if (t == "verses") return true;
    if (t != "verse") continue;
    // The i > p test keeps the check from looking at a token before the window.
    if (i > p && tokens[i - 1].text == "next") return true;
    if (read_number(tokens, i + 1)) return true;
  }
  return false;
}

// Signed integers that order like IEEE 754 totalOrder.
std::int64_t total_order_key(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  // Sign-bit set means negative: the shift gives all ones, so every bit but the sign is flipped
  // and a more negative value gets a smaller key; positive values keep their bits. A NaN start
  // thus gets a fixed place instead of breaking the sort's ordering.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

// Each transcript word is split at ASCII hyphens and en dashes, so "4-7" gives two tokens; every
// piece is normalised, empty ones are dropped, and each token keeps its word's index so detect can
// find its times.
std::vector<Token> tokens(const Transcript& transcript) {
  std::vector<Token> out;
  out.reserve(transcript.words.size());
  for (std::size_t w = 0; w < transcript.words.size(); ++w) {
    std::string_view rest = transcript.words[w].text;
    for (;;) {
      std::size_t cut = std::string_view::npos, width = 0;
      if (auto h = rest.find('-'); h != std::string_view::npos) cut = h, width = 1;
      // Whichever separator comes first is cut at; width is its length in bytes (the en dash is
      // three in UTF-8).
      if (auto d = rest.find("\u2013"); d != std::string_view::npos && d < cut) cut = d, width = 3;
      std::string t = transcript::normalise(rest.substr(0, cut));
      if (!t.empty()) out.push_back({std::move(t), w});
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + width);
    }
  }
  return out;
}

// A digits-only token is taken whole; otherwise spoken words are combined. "one hundred and
// nineteen": one sets current 1, hundred moves 100 into total, the "and" is skipped since total is
// non-zero, nineteen sets current 19, giving 119 with next after "nineteen".
std::optional<Number> read_number(std::span<const Token> tokens, std::size_t i) {
  if (i >= tokens.size()) return std::nullopt;
  if (auto digits = bible::parse_u32(tokens[i].text)) return Number{*digits, i + 1};
  // Spoken chapters and verses stay far below 2^32, but a run of "hundred"s must not wrap.
  std::uint64_t total = 0, current = 0;
  bool consumed = false;
  while (i < tokens.size()) {
    const std::string& t = tokens[i].text;
    if (t == "hundred") {
      total += current == 0 ? 100 : current * 100;
      current = 0;
    } else if (t == "and") {
      // An "and" continues only after a hundred, so "three and four" stops at three.
      if (!consumed || total == 0) break;
      while (i < tokens.size() && tokens[i].text == "and") ++i;
      continue;  // the word after the "and"s is read by the same rules, or ends the number
    } else if (auto v = number_word(t)) {
      if (*v >= 20) {
        if (current != 0) break;
        current = *v;
      } else if (current == 0) {
        current = *v;
      } else if (current >= 20 && current % 10 == 0 && *v <= 9) {
        current += *v;
      } else {
        break;
      }
    } else {
      break;
    }
    consumed = true;
    ++i;
  }
  if (!consumed) return std::nullopt;
  // The sum is clamped rather than wrapped to 32 bits.
  std::uint64_t value = std::min<std::uint64_t>(total + current, std::numeric_limits<std::uint32_t>::max());
  return Number{static_cast<std::uint32_t>(value), i};
}

// The window's tokens joined by single spaces, with a leading ordinal turned into its digit.
std::string read_book(std::span<const Token> window) {
  std::string out;
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (i) out += ' ';
    if (i == 0)
      if (auto o = ordinal(window[0].text)) {
        out += *o;
        continue;
      }
    out += window[i].text;
  }
  return out;
}

// Chapter keys are the file's decimal strings, so only the plain form such as "3" is found.
bool chapter_exists(const bible::Bible& bible, std::string_view book, std::uint32_t chapter) {
  return bible.chapter(book, std::to_string(chapter)) != nullptr;
}

// At each token the longest book name of four down to one tokens is tried first; then an optional
// "chapter", then either a written "3:16" token or a spoken chapter with an optional "verse(s)"
// and verse number. A name with no usable chapter resumes the scan just after the name.
std::vector<RefHit> find_references(std::span<const Token> t, const bible::Bible& bible) {
  std::vector<RefHit> hits;
  const std::size_t n = t.size();
  std::size_t i = 0;
  while (i < n) {
    std::string book;
    std::size_t j = 0;
    for (std::size_t size = 4; size >= 1 && book.empty(); --size) {
      if (i + size > n) continue;
      std::string name = bible::canonical_book(read_book(t.subspan(i, size)), bible);
      if (bible.book(name)) {
        book = std::move(name);
        j = i + size;
      }
    }
    if (book.empty()) {
      ++i;
      continue;
    }

    std::size_t k = j;
    if (k < n && t[k].text == "chapter") ++k;

    if (k < n) {
      std::string_view w = t[k].text;
      // The written form is accepted when both sides are digits and the chapter exists; the verse
      // is not checked here and counts as stated.
      if (auto colon = w.find(':'); colon != std::string_view::npos) {
        auto chapter = bible::parse_u32(w.substr(0, colon));
        auto verse = bible::parse_u32(w.substr(colon + 1));
        if (chapter && verse && chapter_exists(bible, book, *chapter)) {
          hits.push_back({std::move(book), i, k + 1, *chapter, *verse, true});
          i = k + 1;
          continue;
        }
      }
    }

    auto spoken = read_number(t, k);
    if (!spoken) {
      i = j;
      continue;
    }
    std::uint32_t chapter = spoken->value;
    std::size_t k2 = spoken->next;
    // "Psalm one nineteen": a chapter said as two numbers, when only the pair names one.
    if (chapter < 10)
      if (auto second = read_number(t, k2); second && second->value >= 10 && second->value <= 99) {
        std::uint32_t combined = chapter * 100 + second->value;
        if (chapter_exists(bible, book, combined) && !chapter_exists(bible, book, chapter)) {
          chapter = combined;
          k2 = second->next;
        }
      }
    if (!chapter_exists(bible, book, chapter)) {
      i = j;
      continue;
    }

    bool stated = false;
    std::size_t m = k2;
    if (k2 < n && (t[k2].text == "verse" || t[k2].text == "verses")) {
      m = k2 + 1;
      stated = true;
    }
    std::uint32_t verse = 1;
    std::size_t end = k2;
    // A verse of 0 is kept only after "verse(s)", and then read as 1; with no verse number the hit
    // points to verse 1.
    if (auto v = read_number(t, m); v && (v->value != 0 || stated)) {
      verse = std::max<std::uint32_t>(v->value, 1);
      end = v->next;
      stated = true;
    }
    hits.push_back({std::move(book), i, end, chapter, verse, stated});
    i = end;
  }
  return hits;
}

bool is_weak(std::string_view word) {
  return word.size() < 3 || std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

// Follows the verse words through the tokens after start; a found strong word counts as matched,
// while a strong word missed after the first match adds a miss. After kMaxMisses misses in a row
// it stops unless an interjection lies ahead, which resets and widens the window. The ratio
// ignores misses after the last match: found, missed, found, missed gives 2 of 3.
std::optional<Alignment> align_words(std::span<const VerseWord> words, std::span<const Token> tokens,
                                     std::size_t start) {
  const std::size_t n = tokens.size();
  std::size_t p = start;
  bool started = false;
  std::uint32_t boost = 0, misses = 0, resets = 0;
  std::size_t counted = 0, matched = 0, counted_at_last_match = 0;
  std::size_t last_token = 0;
  std::uint32_t last_verse = 0;

  for (const VerseWord& w : words) {
    std::size_t window = !started ? kFirstWindow : boost > 0 ? kBoostWindow : kNextWindow;
    std::size_t limit = std::min(p + window, n);
    std::optional<std::size_t> found;
    for (std::size_t j = p; j < limit; ++j)
      if (tokens[j].text == w.text) {
        found = j;
        break;
      }
    bool weak = is_weak(w.text);
    if (found) {
      if (!weak) {
        ++counted;
        ++matched;
        counted_at_last_match = counted;
        misses = 0;
        last_token = *found;
        last_verse = w.verse;
      }
      if (boost > 0) --boost;
      started = true;
      p = *found + 1;
      continue;
    }
    if (weak) continue;
    ++counted;
    // Words missed before the first match do not end the search, but they still lower the ratio.
    if (!started) continue;
    if (misses < kMaxMisses) {
      ++misses;
      continue;
    }
    if (resets >= kMaxResets || !interjection(tokens, p)) break;
    misses = 0;
    ++resets;
    boost = kBoost;
  }
  if (matched == 0) return std::nullopt;
  return Alignment{"", matched, static_cast<double>(matched) / static_cast<double>(counted_at_last_match),
                   last_token, last_verse};
}

// Each candidate is aligned from the token after the reference, so only a reading that follows it
// counts; most matched words wins, ties go to the higher ratio, then to the earlier translation.
std::optional<Alignment> align(const RefHit& hit, std::span<const Token> tokens,
                               const std::filesystem::path& folder, std::string_view code) {
  std::vector<std::string> order{bible::upper_code(code)};
  for (std::string_view t : kTranslations)
    if (t != order.front()) order.emplace_back(t);

  std::optional<Alignment> best;
  for (const std::string& c : order) {
    auto loaded = bible::load(folder, c);
    if (!loaded) continue;
    const bible::Chapter* chapter = (*loaded)->chapter(hit.book, std::to_string(hit.chapter));
    if (!chapter) continue;
    auto words = verse_words(*chapter, hit.verse);
    if (words.empty()) continue;
    auto result = align_words(words, tokens, hit.end_token);
    if (!result) continue;
    result->code = c;
    if (!best || result->matched > best->matched ||
        (result->matched == best->matched && result->ratio > best->ratio))
      best = std::move(result);
  }
  return best;
}

// Detections are ordered by start; one whose reference equals a kept one starting under 30 s
// earlier replaces it only with higher confidence.
std::vector<Detection> finish(std::vector<Detection> detections) {
  std::stable_sort(detections.begin(), detections.end(), [](const Detection& a, const Detection& b) {
    return total_order_key(a.start) < total_order_key(b.start);
  });

  std::vector<Detection> kept;
  for (Detection& d : detections) {
    auto same = std::find_if(kept.begin(), kept.end(), [&](const Detection& k) {
      return k.reference == d.reference && d.start - k.start < 30.0;
    });
    if (same == kept.end()) kept.push_back(std::move(d));
    else if (d.confidence > same->confidence) *same = std::move(d);
  }

  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    Detection& p = kept[i];
    const Detection& next = kept[i + 1];
    // Ends are pulled back to 0.3 s before the next start but kept at least 1 s after their own
    // start: start 10, next at 10.5 gives end 11.
    if (p.end > next.start - 0.3) p.end = std::max(next.start - 0.3, p.start + 1.0);
  }
  return kept;
}

// A hit is kept when a reading of at least three words at ratio 0.45 follows it, or when its verse
// was stated; a bare "John three" with no reading is dropped.
Result<std::vector<Detection>> detect(const std::filesystem::path& folder, const Transcript& transcript,
                                      std::string_view translation) {
  std::string code = bible::upper_code(translation);
  HX_TRY(auto requested, bible::load(folder, code));
  std::vector<Token> toks = tokens(transcript);
  std::vector<RefHit> hits = find_references(toks, *requested);

  std::vector<Detection> detections;
  for (const RefHit& hit : hits) {
    std::optional<Alignment> best = align(hit, toks, folder, code);
    bool reading_found = best && best->ratio >= 0.45 && best->matched >= 3;
    if (!reading_found && !hit.stated) continue;

    std::string chosen = best ? best->code : code;
    HX_TRY(auto shown, bible::load(folder, chosen));
    std::uint32_t last_verse = reading_found ? best->last_verse : hit.verse;

    Detection d;
    d.reference = last_verse > hit.verse ? fmt::format("{} {}:{}-{}", hit.book, hit.chapter, hit.verse, last_verse)
                                         : fmt::format("{} {}:{}", hit.book, hit.chapter, hit.verse);
    d.translation = chosen;
    if (const bible::Chapter* chapter = shown->chapter(hit.book, std::to_string(hit.chapter)))
      d.text = bible::verse_text(*chapter, hit.verse, last_verse);
    const auto& words = transcript.words;
    d.start = words[toks[hit.first_token].word].start;
    // The end falls 2.5 s after the last matched word, or 8 s after the start, then is capped at
    // the transcript's duration but never below start plus 1 s.
    d.end = reading_found ? words[toks[best->last_token].word].end + 2.5 : d.start + 8.0;
    d.end = std::min(d.end, std::max(transcript.duration, d.start + 1.0));
    d.confidence = best ? best->ratio : 0.0;
    d.reading_found = reading_found;

    // The shown wording runs from the reference's first word to the word of the token six past its
    // end, or the last token.
    std::size_t last = std::min(hit.end_token + 6, toks.size()) - 1;
    std::size_t first_word = toks[hit.first_token].word;
    for (std::size_t w = first_word; w <= toks[last].word; ++w) {
      if (w != first_word) d.spoken += ' ';
      d.spoken += words[w].text;
    }
    detections.push_back(std::move(d));
  }
  return finish(std::move(detections));
}

Result<std::vector<Detection>> detect_scriptures(App& app, const Transcript& transcript,
                                                 std::string_view translation) {
  HX_TRY(auto folder, bible::bibles_dir(app));
  return detect(folder, transcript, translation);
}

}  // namespace hx::detect
