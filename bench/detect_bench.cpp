// Scripture detection on a two-hour sermon: about 18000 words with 40 passages announced and
// read aloud from the KJV, between stretches of preaching. Reports the first KJV load, the
// detection itself, the decoding of the JSON the page would send, and the whole
// `detect_scriptures` call through the router against its goal.
//
//   ninja -C build detect_bench && build/detect_bench

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <vector>

#include "bible.h"
#include "detect.h"
#include "lib.h"
#include "shell/headless.h"
#include "util/text.h"

using namespace hx;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a two-hour transcript from a fixed-seed random choice of KJV passages mixed with filler
// words, then times three things over 15 runs: `detect::detect` on the in-memory transcript,
// parsing and decoding the JSON arguments, and the full `route` call that answers through a
// callback. Because the seed is fixed, every run of the benchmark builds the same passages and the
// same word list, so figures from different runs compare the same work. All times are sorted at
// the end, so the middle, first and last entries serve as median, minimum and maximum.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Spells a chapter or verse number in words, e.g. 121: the hundreds give "one hundred", then n
// becomes 21, " and " is added, 21 gives "twenty" and the remaining 1 gives " one". Zero gives an
// empty string.
std::string spoken_number(std::uint32_t n) {
  static const char* ones[] = {"",        "one",     "two",       "three",    "four",    "five",   "six",
                               "seven",   "eight",   "nine",      "ten",      "eleven",  "twelve", "thirteen",
                               "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
  static const char* tens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
  std::string out;
  if (n >= 100) {
    out += std::string(ones[n / 100]) + " hundred";
    n %= 100;
    // " and " only when something follows the hundreds, so 200 stays "two hundred".
    if (n) out += " and ";
  }
  if (n >= 20) {
    out += tens[n / 10];
    if (n % 10) out += std::string(" ") + ones[n % 10];
  } else if (n) {
    out += ones[n];
  }
  return out;
}

// Preaching between the readings: ordinary words, some of them book names ("job", "mark",
// "acts") the way they come up in speech.
constexpr const char* kPreaching[] = {
    "and",  "the",   "we",     "know", "that",   "our",    "church", "family",  "is",    "called",
    "to",   "serve", "one",    "another", "in",  "love",   "this",   "morning", "I",     "want",
    "you",  "to",    "think",  "about", "what",  "it",     "means",  "a",       "good",  "job",
    "well", "done",  "mark",   "my",   "words",  "these",  "are",    "the",     "acts",  "of",
    "faith", "that", "matter", "so",   "let",    "us",     "look",   "again",   "at",    "how",
    "grace", "works", "every", "day",  "numbers", "do",    "not",    "tell",    "the",   "whole",
    "story", "amen", "can",    "I",    "get",    "an",     "amen",   "friends", "today", "first",
};

// A passage to read aloud: a book name as keyed in the loaded KJV data, its starting chapter and
// verse, and how many verses follow (1 to 3).
struct Passage {
  std::string book;
  std::uint32_t chapter, verse, verses;
};

}  // namespace

int main() {
  shell::HeadlessApp app;
  auto folder = bible::bibles_dir(app);
  if (!folder) {
    std::fprintf(stderr, "%s\n", folder.error().c_str());
    return 1;
  }

  auto t0 = Clock::now();
  auto kjv = bible::load(*folder, "KJV");
  double load_ms = ms_since(t0);
  if (!kjv) {
    std::fprintf(stderr, "%s (run tools/setup.sh)\n", kjv.error().c_str());
    return 1;
  }
  // Loading the same translation a second time measures the cached path; the result is discarded
  // and only its time, in microseconds, is kept.
  t0 = Clock::now();
  (void)bible::load(*folder, "KJV");
  double cached_us = ms_since(t0) * 1000;

  // 40 passages of one to three verses, spread over the Bible.
  std::mt19937 rng(20240601);
  std::vector<std::string> books;
  for (const auto& [name, _] : (*kjv)->books) books.push_back(name);
  std::vector<Passage> passages;
  while (passages.size() < 40) {
    const std::string& book = books[rng() % books.size()];
    const auto& chapters = (*kjv)->books.at(book);
    std::uint32_t chapter = 1 + rng() % chapters.size();
    const auto& verses = chapters.at(std::to_string(chapter));
    std::uint32_t count = static_cast<std::uint32_t>(verses.size());
    // Chapters with fewer than four verses are skipped, and the start is drawn from 1 to count-3.
    // With at most three verses read, the last one is at most count-1, so every verse looked up
    // exists.
    if (count < 4) continue;
    std::uint32_t verse = 1 + rng() % (count - 3);
    passages.push_back({book, chapter, verse, 1 + static_cast<std::uint32_t>(rng() % 3)});
  }

  std::vector<std::string> words;
  auto say = [&](std::string_view text) {
    for (auto w : text::split_whitespace(text)) words.emplace_back(w);
  };
  auto preach = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) words.emplace_back(kPreaching[rng() % std::size(kPreaching)]);
  };
  for (std::size_t i = 0; i < passages.size(); ++i) {
    const Passage& p = passages[i];
    preach(360);
    // Half written by the transcriber, half spoken.
    if (i % 2 == 0) {
      say(fmt::format("turn with me to {} {}:{}", p.book, p.chapter, p.verse));
    } else {
      std::string book = p.book;
      // A numbered book such as "1 Kings" becomes "first Kings", keeping the space through
      // substr(1). Any leading character other than '1' or '2' becomes "third".
      if (book.size() > 2 && book[1] == ' ') book = std::string(book[0] == '1' ? "first" : book[0] == '2' ? "second" : "third") + book.substr(1);
      say(fmt::format("turn with me to {} chapter {} verse {}", book, spoken_number(p.chapter), spoken_number(p.verse)));
    }
    const auto& chapter = (*kjv)->books.at(p.book).at(std::to_string(p.chapter));
    for (std::uint32_t v = p.verse; v < p.verse + p.verses; ++v) {
      say(chapter.at(std::to_string(v)));
      // "and verse N" is spoken between consecutive verses of a passage, never after the last one.
      if (v + 1 < p.verse + p.verses) say("and verse " + spoken_number(v + 1));
    }
  }
  // Filler pads the transcript to 18000 words. If the passages already exceed that, nothing is
  // added.
  preach(18000 > words.size() ? 18000 - words.size() : 0);

  Transcript t{"/videos/sermon.mp4", "local", 0, {}};
  double at = 0;
  for (auto& w : words) {
    // Each word lasts 0.35 s and starts 0.4 s after the previous one, so 18000 words give a
    // duration of 7200 s, two hours.
    t.words.push_back({std::move(w), at, at + 0.35});
    at += 0.4;
  }
  t.duration = at;
  Json args{{"transcript", json::write(t)}, {"translation", "KJV"}};
  std::string args_text = json::dump(args);

  constexpr int kRuns = 15;
  constexpr double kCommandGoalMs = 30;
  std::vector<double> detect_ms, command_ms, decode_ms;
  std::size_t found = 0, read = 0;
  for (int r = 0; r < kRuns; ++r) {
    t0 = Clock::now();
    auto result = detect::detect(*folder, t, "KJV");
    detect_ms.push_back(ms_since(t0));
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      return 1;
    }
    // Only the last run's counts are kept for the report. Every run sees the same transcript.
    found = result->size();
    read = static_cast<std::size_t>(
        std::count_if(result->begin(), result->end(), [](const Detection& d) { return d.reading_found; }));

    // What the router does before detection starts: the text read, the record decoded.
    t0 = Clock::now();
    {
      auto parsed = json::parse(args_text);
      // A parse failure is carried into a Result<Transcript>, so the single check below covers
      // both the parse and the decode.
      auto decoded = parsed ? json::read<Transcript>(parsed->at("transcript")) : Result<Transcript>(parsed.failure());
      decode_ms.push_back(ms_since(t0));
      if (!decoded) {
        std::fprintf(stderr, "%s\n", decoded.error().c_str());
        return 1;
      }
    }

    // The command runs as a task: timed from the call until its answer arrives.
    std::promise<Answer> answered;
    t0 = Clock::now();
    // The router answers through a callback, and the promise turns that into a blocking wait. The
    // callback captures `answered` by reference, so the wait must finish before the loop iteration
    // ends.
    route(app, "detect_scriptures", args_text, [&](Answer a) { answered.set_value(std::move(a)); });
    Answer answer = answered.get_future().get();
    command_ms.push_back(ms_since(t0));
    if (!answer.ok) {
      std::fprintf(stderr, "%s\n", answer.text.c_str());
      return 1;
    }
  }
  // After sorting, index kRuns/2 (7 of 15) is the median, front() the minimum and back() the
  // maximum used in the report.
  for (auto* times : {&detect_ms, &command_ms, &decode_ms}) std::sort(times->begin(), times->end());

  std::printf("transcript: %zu words, %.0f s, %zu passages read\n", t.words.size(), t.duration, passages.size());
  std::printf("first KJV load (read + parse, %s): %.1f ms; cached load: %.1f us\n",
              text::path_text(*folder / "KJV_bible.json").c_str(), load_ms, cached_us);
  std::printf("detect: median %.1f ms (min %.1f, max %.1f) over %d runs\n", detect_ms[kRuns / 2], detect_ms.front(),
              detect_ms.back(), kRuns);
  std::printf("decoding the arguments (%.2f MB of JSON into the transcript record): median %.1f ms (min %.1f)\n",
              static_cast<double>(args_text.size()) / 1e6, decode_ms[kRuns / 2], decode_ms.front());
  std::printf("detect_scriptures via the router, call to answer: median %.1f ms (min %.1f, max %.1f)\n",
              command_ms[kRuns / 2], command_ms.front(), command_ms.back());
  // The goal is judged on the median of the router timings alone, against the 30 ms constant.
  std::printf("goal: detect_scriptures via the router under %.0f ms: %s (median %.1f ms)\n", kCommandGoalMs,
              command_ms[kRuns / 2] < kCommandGoalMs ? "met" : "NOT met", command_ms[kRuns / 2]);
  std::printf("detections: %zu, with the reading confirmed: %zu\n", found, read);
  return 0;
}
