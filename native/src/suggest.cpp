// Edit suggestions from a transcript: silences from the word timings, clips and cuts from Gemini.
#include "suggest.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fmt/format.h>

#include "gemini.h"
#include "settings.h"
#include "util/cache.h"
#include "util/tasks.h"
#include "util/text.h"

namespace hx {

// A single-stretch suggestion carries its stretch twice: as start and end, and as the one entry of
// ranges. So ranges is never empty for a clip, a cut or a silence.
Suggestion Suggestion::single(std::string kind, std::string title, std::string reason, std::string source,
                              double start, double end) {
  return Suggestion{std::move(kind), start, end, {Range{start, end}}, std::move(title), std::move(reason),
                    std::move(source)};
}

namespace suggest {

namespace {

// One element of Gemini's answer before it is checked. Times stay the "MM:SS" text Gemini wrote,
// and ranges is optional because only compilations carry it.
struct RawSuggestion {
  std::string kind;
  std::string start;
  std::string end;
  std::string title;
  std::string reason;
  std::optional<std::vector<RawRange>> ranges;
  static constexpr std::string_view json_name = "RawSuggestion";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("kind", &RawSuggestion::kind), json::field("start", &RawSuggestion::start),
                           json::field("end", &RawSuggestion::end), json::field("title", &RawSuggestion::title),
                           json::field("reason", &RawSuggestion::reason),
                           json::field("ranges", &RawSuggestion::ranges));
  }
};

// IEEE 754 total order as a signed integer key: negative numbers reversed, NaNs at the ends.
std::int64_t total_order_key(double v) {
  // For a negative value, the shifted sign bit yields 0x7FFF…F, which flips every bit but the
  // sign, so a larger magnitude gets a smaller key (-2.0 sorts below -1.0). +0.0 keys to 0 and
  // -0.0 to -1, so -0.0 sorts just before +0.0.
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

template <class T>
void sort_by_start(std::vector<T>& items) {
  // The sort is stable, so equal starts keep their order. In suggest_edits the silences are listed
  // first, so they stay ahead of Gemini's suggestions that share a start.
  std::stable_sort(items.begin(), items.end(),
                   [](const T& a, const T& b) { return total_order_key(a.start) < total_order_key(b.start); });
}

// The reason rounds the gap to whole seconds: a gap of 4.6 reads "5 seconds of silence".
Suggestion silence(double start, double end, std::string title, double seconds) {
  return Suggestion::single("delete", std::move(title), fmt::format("{:.0f} seconds of silence", seconds), "silence",
                            start, end);
}

// Turns one raw suggestion into a checked one, or gives none to drop it silently. A compilation is
// dropped unless compilations were asked for, whatever Gemini returned.
std::optional<Suggestion> judge(RawSuggestion raw, double duration, bool compilations) {
  std::string title(text::trim(raw.title));
  std::string reason(text::trim(raw.reason));
  if (raw.kind == "compilation") {
    if (!compilations) return std::nullopt;
    auto ranges = validate_ranges(raw.ranges.value_or(std::vector<RawRange>{}), duration);
    if (!ranges) return std::nullopt;
    // validate_ranges has already sorted the parts and kept them apart, so the compilation spans
    // from the first part's start to the last part's end.
    double start = ranges->front().start, end = ranges->back().end;
    return Suggestion{"compilation", start, end, std::move(*ranges), std::move(title), std::move(reason), "ai"};
  }
  auto start = gemini::parse_timestamp(raw.start);
  auto end = gemini::parse_timestamp(raw.end);
  if (!start || !end) return std::nullopt;
  if (!(*end > *start)) return std::nullopt;
  // An end may overshoot the video by up to one second and is clipped below. With a duration of
  // 300, an end of 300.8 becomes 300, and an end of 301.5 drops the suggestion.
  if (*end > duration + 1.0) return std::nullopt;
  // Compilation was handled above, so any kind other than clip or delete is dropped here.
  if (raw.kind != "clip" && raw.kind != "delete") return std::nullopt;
  double clipped = std::min(*end, duration);
  // A moment that starts at or after the end of the video would be cut to nothing.
  if (!(clipped > *start)) return std::nullopt;
  return Suggestion::single(std::move(raw.kind), std::move(title), std::move(reason), "ai", *start, clipped);
}

}  // namespace

// The base instructions, sent with every request. In prompt() the compilation block, when asked
// for, and then the rules follow them.
const std::string_view kSuggestPrompt =
    "You are helping edit a church sermon video. Below is the transcript with [MM:SS] timestamps.\n"
    "\n"
    "Suggest edits as a JSON array. Two kinds:\n"
    "- \"clip\": a self-contained 20 to 90 second moment that would work as a stand-alone social media clip "
    "\u2014 one complete thought, story, or exhortation with a strong opening line.\n"
    "- \"delete\": a section that weakens the video \u2014 a long tangent, a technical interruption, "
    "housekeeping announcements, or repeated false starts.\n"
    "\n"
    "For each suggestion give: kind, start (\"MM:SS\"), end (\"MM:SS\"), a short title usable as a filename, "
    "and a one-sentence reason.";

const std::string_view kCompilationPrompt =
    "A third kind is also allowed:\n"
    "- \"compilation\": one clip assembled from 2 to 4 separate moments that belong together \u2014 the same "
    "theme stated early and returned to later, a question asked and answered much later, or a story told in "
    "parts.\n"
    "\n"
    "Give a compilation the same fields, plus \"ranges\": an array of {start, end} objects in \"MM:SS\" form, "
    "in the order they should play. Its own start and end are the first start and the last end.\n"
    "\n"
    "Only suggest a compilation when joining the parts genuinely makes a stronger single clip than any one of "
    "them alone, and say in the reason what connects them. The joined parts must not overlap, must run 20 to "
    "180 seconds in total, and must each be a complete thought \u2014 a listener who never saw the sermon has "
    "to follow the result. At most 3 compilations.";

// Closes every prompt, directly before the transcript text.
const std::string_view kSuggestRules =
    "Rules: at most 6 clips and 6 deletions; times must lie within the transcript; never suggest deleting a "
    "scripture reading; suggest nothing rather than padding the list.\n"
    "\n"
    "The transcript:";

std::vector<Suggestion> silence_suggestions(const Transcript& t) {
  std::vector<Suggestion> out;
  const auto& w = t.words;
  if (w.empty()) return out;
  const double d = t.duration;
  // Leading silence counts from 0 and needs at least 5 seconds: a first word at 6.2 gives a cut
  // from 0 to 5.9.
  if (w[0].start >= 5.0)
    out.push_back(silence(0, std::max(w[0].start - 0.3, 0.0), "Silence before the sermon", w[0].start));
  for (std::size_t i = 1; i < w.size(); ++i) {
    double gap = w[i].start - w[i - 1].end;
    if (gap >= 4.0) out.push_back(silence(w[i - 1].end + 0.3, w[i].start - 0.3, "Dead air", gap));
  }
  // Trailing silence runs to the transcript's duration with no margin at the end. A duration of
  // 100 and a last word ending at 94 give a cut from 94.3 to 100.
  double tail = d - w.back().end;
  if (tail >= 5.0) out.push_back(silence(w.back().end + 0.3, d, "Silence after the sermon", tail));
  return out;
}

// Bad parts are skipped one by one rather than dropping the whole compilation. A part is bad when
// a time is unreadable, the start is negative, the end is not after the start, or the start is at
// or past the end of the video. An end past the video is clipped to the duration.
std::optional<std::vector<Range>> validate_ranges(const std::vector<RawRange>& raw, double duration) {
  std::vector<Range> ranges;
  for (const auto& r : raw) {
    auto start = gemini::parse_timestamp(r.start);
    auto end = gemini::parse_timestamp(r.end);
    if (!start || !end || *start < 0 || *end <= *start || *start >= duration) continue;
    ranges.push_back({*start, std::min(*end, duration)});
  }
  // Fewer than two usable parts make no compilation.
  if (ranges.size() < 2) return std::nullopt;
  // Parts are sorted by start, whatever play order Gemini gave. Touching parts, where one ends
  // exactly where the next starts, pass the overlap check. For example, 1:00–1:20 and 0:10–0:15
  // become 10–15 and 60–80, 25 seconds in all, and are kept.
  sort_by_start(ranges);
  double total = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0 && ranges[i].start < ranges[i - 1].end) return std::nullopt;
    total += ranges[i].end - ranges[i].start;
  }
  // The code accepts 15 to 240 seconds in total, a wider band than the 20 to 180 the prompt asks
  // for. The negated test also rejects a NaN total.
  if (!(total >= 15.0 && total <= 240.0)) return std::nullopt;
  return ranges;
}

// Sections are joined with blank lines: the instructions, the compilation block when asked for,
// the rules, then the transcript as transcript::compact_text renders it.
std::string prompt(const Transcript& t, bool compilations) {
  std::string p(kSuggestPrompt);
  p += "\n\n";
  if (compilations) {
    p += kCompilationPrompt;
    p += "\n\n";
  }
  p += kSuggestRules;
  p += "\n\n";
  p += transcript::compact_text(t);
  return p;
}

// Gemini is asked for JSON matching responseSchema: an array of objects whose kind is limited to
// the enum. The enum gains compilation only when compilations are asked for. ranges is not
// required, so clips and cuts may leave it out.
Json request_body(const Transcript& t, bool compilations) {
  Json kinds = Json::array({"clip", "delete"});
  if (compilations) kinds.push_back("compilation");
  Json str = Json{{"type", "STRING"}};
  Json range = Json{{"type", "OBJECT"},
                    {"properties", Json{{"start", str}, {"end", str}}},
                    {"required", Json::array({"start", "end"})}};
  Json element = Json{{"type", "OBJECT"},
                      {"properties", Json{{"kind", Json{{"type", "STRING"}, {"enum", kinds}}},
                                          {"start", str},
                                          {"end", str},
                                          {"title", str},
                                          {"reason", str},
                                          {"ranges", Json{{"type", "ARRAY"}, {"items", range}}}}},
                      {"required", Json::array({"kind", "start", "end", "title", "reason"})}};
  return Json{{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", prompt(t, compilations)}}})}}})},
              {"generationConfig",
               Json{{"responseMimeType", "application/json"},
                    {"responseSchema", Json{{"type", "ARRAY"}, {"items", element}}}}}};
}

Result<std::vector<Suggestion>> gemini_suggestions(const std::filesystem::path& scratch, std::string_view model,
                                                   std::string_view key, const Transcript& t, bool compilations) {
  // A failed request fails the whole call. An answer that does not read as a list of RawSuggestion
  // fails with its parse error, while a well-formed element that judge rejects is simply left out.
  HX_TRY(std::string answer, gemini::request_text(scratch, model, key, request_body(t, compilations)));
  auto raw = json::read_text<std::vector<RawSuggestion>>(answer);
  if (!raw) return fail(fmt::format("Gemini's suggestions were not valid JSON: {}", raw.error()));
  std::vector<Suggestion> out;
  for (auto& r : *raw)
    if (auto s = judge(std::move(r), t.duration, compilations)) out.push_back(std::move(*s));
  return out;
}

// Reads the key and the model before the work starts. Without a stored key only the silence
// suggestions come back and Gemini is not asked. With a key, a Gemini failure fails the whole
// result, silences included.
Result<std::vector<Suggestion>> suggest_edits(App& app, const Transcript& t, bool compilations) {
  auto key = settings::gemini_key(app);
  const std::string model = settings::load(app).gemini_model;
  // The audio cache folder serves as Gemini's scratch folder. If it cannot be had, the call fails
  // before any work.
  HX_TRY(std::filesystem::path folder, cache::cache_dir(app.cache_root(), "audio"));
  auto done = tasks::blocking([&]() -> Result<std::vector<Suggestion>> {
    auto list = silence_suggestions(t);
    if (key) {
      HX_TRY(auto ai, gemini_suggestions(folder, model, *key, t, compilations));
      for (auto& s : ai) list.push_back(std::move(s));
    }
    // One list, ordered by start, with silences and Gemini's suggestions mixed.
    sort_by_start(list);
    return list;
  });
  // done fails when the task itself did not finish, and that message is wrapped with context.
  if (!done) return fail(fmt::format("Suggestion search did not finish: {}", done.error()));
  return std::move(done).value();
}

}  // namespace suggest
}  // namespace hx
