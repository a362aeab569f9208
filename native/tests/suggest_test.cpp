// Silence rules, compilation checks, and Gemini's suggestions through a stand-in server.

#include "suggest.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gemini.h"
#include "gemini_server.h"
#include "support.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// Every word has the text "w" and keeps the given order, so a test can pass unsorted or NaN times
// straight to the silence rules.
Transcript words(double duration, std::vector<std::pair<double, double>> times) {
  Transcript t{"/v/sermon.mp4", "local:small.en", duration, {}};
  for (auto [s, e] : times) t.words.push_back({"w", s, e});
  return t;
}

// The values one silence suggestion is expected to have.
struct Cut {
  double start, end;
  std::string title, reason;
};

// The rules, as the cases show: a lead-in of at least 5 s before the first word, a gap of at least
// 4 s between stored neighbours, and a tail of at least 5 s. Each cut keeps 0.3 s of margin next
// to speech. Reasons round the seconds half to even.
TEST(Silence, Rules) {
  struct Case {
    const char* name;
    Transcript transcript;
    std::vector<Cut> cuts;
  } cases[] = {
      {"no words, long video", words(3600, {}), {}},
      {"lead-in at exactly 5 s", words(10, {{5.0, 6.0}}), {{0, 4.7, "Silence before the sermon", "5 seconds of silence"}}},
      {"lead-in under 5 s", words(10, {{4.99, 6.0}}), {}},
      {"gap of exactly 4 s", words(20, {{0, 10.0}, {14.0, 16.0}}), {{10.3, 13.7, "Dead air", "4 seconds of silence"}}},
      {"gap of 4.5 s rounds to even", words(20, {{0, 10.0}, {14.5, 16.0}}), {{10.3, 14.2, "Dead air", "4 seconds of silence"}}},
      {"gap of 5.5 s rounds to even", words(20, {{0, 10.0}, {15.5, 16.0}}), {{10.3, 15.2, "Dead air", "6 seconds of silence"}}},
      {"gap of 3.99 s", words(20, {{0, 10.0}, {13.99, 16.0}}), {}},
      {"tail of exactly 5 s", words(100, {{0, 95.0}}), {{95.3, 100, "Silence after the sermon", "5 seconds of silence"}}},
      {"last word after the duration", words(100, {{0, 101.0}}), {}},
      {"single word: lead-in and tail", words(100, {{30, 31}}),
       {{0, 29.7, "Silence before the sermon", "30 seconds of silence"},
        {31.3, 100, "Silence after the sermon", "69 seconds of silence"}}},
      {"unsorted words are taken as stored", words(30, {{0, 20.0}, {10.0, 11.0}, {16.0, 29.0}}),
       {{11.3, 15.7, "Dead air", "5 seconds of silence"}}},
      {"not a number meets no threshold", words(NAN, {{NAN, 1}, {0, NAN}}), {}},
  };
  for (const auto& c : cases) {
    auto got = suggest::silence_suggestions(c.transcript);
    ASSERT_EQ(got.size(), c.cuts.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, "delete");
      EXPECT_EQ(got[i].source, "silence");
      EXPECT_NEAR(got[i].start, c.cuts[i].start, 1e-9) << c.name;
      EXPECT_NEAR(got[i].end, c.cuts[i].end, 1e-9) << c.name;
      EXPECT_EQ(got[i].title, c.cuts[i].title) << c.name;
      EXPECT_EQ(got[i].reason, c.cuts[i].reason) << c.name;
      // A silence cut always has one range equal to its own span.
      ASSERT_EQ(got[i].ranges.size(), 1u);
      EXPECT_EQ(got[i].ranges[0].start, got[i].start);
      EXPECT_EQ(got[i].ranges[0].end, got[i].end);
    }
  }
}

// Compilation parts are sorted by start. Unreadable parts, parts with end not after start, and
// parts starting at or after the duration are dropped, and ends past the duration are clipped. At
// least two parts must remain, without overlap, totalling 15–240 s inclusive.
TEST(ValidateRanges, Rules) {
  using R = std::vector<RawRange>;
  using Out = std::optional<std::vector<std::pair<double, double>>>;
  struct Case {
    const char* name;
    R raw;
    double duration;
    Out result;
  } cases[] = {
      {"two parts of 10 s", {{"01:00", "01:10"}, {"05:00", "05:10"}}, 600, Out{{{60, 70}, {300, 310}}}},
      {"10 s in total", {{"01:00", "01:05"}, {"05:00", "05:05"}}, 600, std::nullopt},
      {"exactly 15 s", {{"00:00", "00:07.5"}, {"00:10", "00:17.5"}}, 600, Out{{{0, 7.5}, {10, 17.5}}}},
      {"exactly 240 s", {{"0:00", "2:00"}, {"3:00", "5:00"}}, 600, Out{{{0, 120}, {180, 300}}}},
      {"240.5 s", {{"0:00", "2:00.5"}, {"3:00", "5:00"}}, 600, std::nullopt},
      {"reverse order is sorted", {{"05:00", "05:10"}, {"01:00", "01:10"}}, 600, Out{{{60, 70}, {300, 310}}}},
      {"touching parts", {{"01:00", "01:10"}, {"01:10", "01:20"}}, 600, Out{{{60, 70}, {70, 80}}}},
      {"overlap of one second", {{"01:00", "01:10"}, {"01:09", "01:20"}}, 600, std::nullopt},
      {"unreadable part judged without it", {{"01:00", "01:10"}, {"later", "02:00"}, {"05:00", "05:10"}}, 600,
       Out{{{60, 70}, {300, 310}}}},
      {"one part left", {{"01:00", "01:10"}, {"later", "02:00"}}, 600, std::nullopt},
      {"part at the duration dropped", {{"00:00", "00:10"}, {"00:20", "00:30"}, {"10:00", "10:10"}}, 600,
       Out{{{0, 10}, {20, 30}}}},
      {"part past the duration cut", {{"00:00", "00:10"}, {"09:55", "10:30"}}, 600, Out{{{0, 10}, {595, 600}}}},
      {"end not after start", {{"00:00", "00:10"}, {"00:20", "00:20"}, {"00:30", "00:40"}}, 600,
       Out{{{0, 10}, {30, 40}}}},
      {"duration 0", {{"00:00", "00:10"}, {"00:20", "00:30"}}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = suggest::validate_ranges(c.raw, c.duration);
    ASSERT_EQ(got.has_value(), c.result.has_value()) << c.name;
    if (!got) continue;
    ASSERT_EQ(got->size(), c.result->size()) << c.name;
    for (std::size_t i = 0; i < got->size(); ++i) {
      EXPECT_DOUBLE_EQ((*got)[i].start, (*c.result)[i].first) << c.name;
      EXPECT_DOUBLE_EQ((*got)[i].end, (*c.result)[i].second) << c.name;
    }
  }
}

// The prompt is kSuggestPrompt, then kCompilationPrompt only when asked for, then kSuggestRules,
// each followed by a blank line and then the transcript. An empty transcript adds nothing after
// the rules.
TEST(Prompt, PartsInOrder) {
  Transcript empty = words(60, {});
  std::string plain = suggest::prompt(empty, false);
  EXPECT_EQ(plain, std::string(suggest::kSuggestPrompt) + "\n\n" + std::string(suggest::kSuggestRules) + "\n\n");
  EXPECT_TRUE(plain.ends_with("The transcript:\n\n"));
  EXPECT_EQ(suggest::prompt(empty, true), std::string(suggest::kSuggestPrompt) + "\n\n" +
                                              std::string(suggest::kCompilationPrompt) + "\n\n" +
                                              std::string(suggest::kSuggestRules) + "\n\n");
}

// A distinctive key makes any copy of it easy to find in headers or process arguments.
constexpr const char* kKey = "suggest-key-77";

class SuggestEdits : public test::KeyedHomeTest {
 protected:
  // The base fixture puts this key in GEMINI_API_KEY and moves into the home folder.
  SuggestEdits() : KeyedHomeTest(kKey) {}
  Answer run(const Transcript& t, std::optional<bool> compilations = std::nullopt) {
    Json args = {{"transcript", json::write(t)}};
    // compilations is left out of the arguments unless a test gives it, which checks the command's
    // default.
    if (compilations) args["compilations"] = *compilations;
    return test::call_with(app_, "suggest_edits", args);
  }
  // Wraps the elements as the text of a normal 200 Gemini answer.
  static std::string reply(const Json& elements) { return test::answer_text(json::dump(elements)).body; }

  shell::HeadlessApp app_;
};

Json element(const char* kind, const char* start, const char* end, Json extra = Json::object()) {
  // Title and reason carry extra whitespace so the tests can check that it is trimmed. Fields in
  // extra override or add to these.
  Json e = {{"kind", kind}, {"start", start}, {"end", end}, {"title", "  A title "}, {"reason", "Because.\n"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
  return e;
}

TEST_F(SuggestEdits, WithoutKeyOnlySilenceAndNoRequest) {
  // The scoped variable removes the key the base fixture set.
  test::ScopedEnv key("GEMINI_API_KEY", std::nullopt);
  test::GeminiServer server;
  Answer a = run(words(100, {{10, 11}}));
  ASSERT_TRUE(a.ok) << a.text;
  auto list = json::parse(a.text).value();
  // The two items are the silence lead-in 0–9.7 and the tail 11.3–100, both from silence.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["source"], "silence");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(fs::is_directory(home_.cache() / "audio"));
}

TEST_F(SuggestEdits, GeminiElementsAreJudgedAndSortedAfterSilence) {
  test::GeminiServer server;
  const Transcript t = words(600, {{5, 6}, {7, 590}});
  // Among the dropped elements: "Clip" and "cut" are not kinds, 01:00–01:00 is empty, "1:xx" is
  // unreadable, and a clip starting at 10:00 starts at the duration. The 10 s compilation is too
  // short, and the compilation without ranges has none.
  server.script({{200, reply(Json::array({
                           element("clip", "02:00", "03:00"),
                           element("delete", "00:00", "00:10"),
                           element("Clip", "01:00", "01:30"),
                           element("cut", "01:00", "01:30"),
                           element("clip", "01:00", "01:00"),
                           element("clip", "09:59", "10:01"),
                           element("clip", "09:59", "10:01.001"),
                           element("clip", "1:xx", "02:00"),
                           element("compilation", "x", "y",
                                   {{"ranges", Json::array({Json{{"start", "05:00"}, {"end", "05:10"}},
                                                            Json{{"start", "01:00"}, {"end", "01:10"}}})}}),
                           element("compilation", "x", "y",
                                   {{"ranges", Json::array({Json{{"start", "05:00"}, {"end", "05:05"}},
                                                            Json{{"start", "01:00"}, {"end", "01:05"}}})}}),
                           element("compilation", "x", "y"),
                           element("clip", "10:00", "10:00.5"),
                       }))}});
  Answer a = run(t, true);
  ASSERT_TRUE(a.ok) << a.text;
  auto list = json::parse(a.text).value();
  std::vector<std::tuple<std::string, double, double, std::string>> got;
  for (const auto& s : list) got.emplace_back(s["kind"], s["start"], s["end"], s["source"]);
  using T = std::tuple<std::string, double, double, std::string>;
  // All suggestions are sorted by start, with silence first on a tie at 0. The words 5–6 and 7–590
  // give the lead-in 0–4.7 and the tail 590.3–600.
  EXPECT_EQ(got, (std::vector<T>{{"delete", 0, 4.7, "silence"},
                                 {"delete", 0, 10, "ai"},
                                 {"compilation", 60, 310, "ai"},
                                 {"clip", 120, 180, "ai"},
                                 {"delete", 590.3, 600, "silence"},
                                 {"clip", 599, 600, "ai"}}));
  const Json& comp = list[2];
  // A compilation's start and end span its sorted parts: 60 to 310.
  EXPECT_EQ(json::dump(comp["ranges"]), R"([{"start":60.0,"end":70.0},{"start":300.0,"end":310.0}])");
  EXPECT_EQ(comp["title"], "A title");
  EXPECT_EQ(comp["reason"], "Because.");
  // A clip gets one range equal to its span, trimmed title and reason, and source "ai".
  EXPECT_EQ(json::dump(list[3]), R"({"kind":"clip","start":120.0,"end":180.0,"ranges":[{"start":120.0,"end":180.0}],"title":"A title","reason":"Because.","source":"ai"})");

  // The request: the prompt with the compilation paragraph, the schema with three kinds.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The key travels only in the x-goog-api-key header.
  EXPECT_EQ(reqs[0].headers.value("x-goog-api-key", ""), kKey);
  Json expected = suggest::request_body(t, true);
  EXPECT_EQ(reqs[0].body, gemini::write_body(expected));
  EXPECT_NE(reqs[0].body.find(R"("kind":{"enum":["clip","delete","compilation"],"type":"STRING"})"), std::string::npos);
  EXPECT_NE(reqs[0].body.find(R"("required":["kind","start","end","title","reason"],"type":"OBJECT"})"), std::string::npos);
  EXPECT_NE(reqs[0].body.find(R"("ranges":{"items":{"properties":{"end":{"type":"STRING"},"start":{"type":"STRING"}},"required":["start","end"],"type":"OBJECT"},"type":"ARRAY"})"), std::string::npos);
  Json sent = json::parse(reqs[0].body).value();
  EXPECT_EQ(sent["contents"][0]["parts"][0]["text"], suggest::prompt(t, true));
  // The key never appears in curl's arguments, which any process could read.
  for (const auto& argv : reqs[0].curl_argv)
    for (const auto& arg : argv) EXPECT_EQ(arg.find(kKey), std::string::npos);
  EXPECT_TRUE(fs::is_empty(home_.cache() / "audio"));
}

TEST_F(SuggestEdits, CompilationsNotAskedForAreDropped) {
  test::GeminiServer server;
  server.script({{200, reply(Json::array({element(
                           "compilation", "x", "y",
                           {{"ranges", Json::array({Json{{"start", "01:00"}, {"end", "01:10"}},
                                                    Json{{"start", "05:00"}, {"end", "05:10"}}})}})}))}});
  Answer a = run(words(600, {}), std::nullopt);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "[]");
  // Without compilations the schema offers only two kinds, and a compilation returned anyway is
  // dropped.
  EXPECT_NE(server.requests()[0].body.find(R"("enum":["clip","delete"])"), std::string::npos);
}

// A reply that is not an array of valid elements fails the whole command, with no silence
// suggestions returned either.
TEST_F(SuggestEdits, AnswersThatAreNotTheArrayFailTheWholeCommand) {
  test::GeminiServer server;
  struct Case {
    std::string answer;
    std::string error;
  } cases[] = {
      {R"({"suggestions":[]})", "Gemini's suggestions were not valid JSON: invalid type: map, expected a sequence"},
      {"```json\n[]\n```", ""},
      {json::dump(Json::array({Json{{"kind", "clip"}, {"start", "0:10"}, {"end", "0:40"}, {"reason", "r"}}})),
       "Gemini's suggestions were not valid JSON: missing field `title`"},
      {json::dump(Json::array({element("clip", "0:10", "0:40", {{"ranges", 5}})})),
       "Gemini's suggestions were not valid JSON: invalid type: integer `5`, expected a sequence"},
      {"[1]", "Gemini's suggestions were not valid JSON: invalid type: integer `1`, expected struct RawSuggestion"},
  };
  for (const auto& c : cases) {
    server.script({test::answer_text(c.answer)});
    Answer a = run(words(100, {{10, 11}}));
    ASSERT_FALSE(a.ok) << c.answer;
    // An empty expected error means only the message prefix is fixed.
    if (c.error.empty()) { EXPECT_TRUE(a.text.starts_with("Gemini's suggestions were not valid JSON: ")) << a.text; }
    else { EXPECT_EQ(a.text, c.error); }
  }
  server.script({{400, R"({"error":{"message":"bad model"}})"}});
  // For an error status, Gemini's own error message is passed on.
  EXPECT_EQ(run(words(100, {{10, 11}})).text, "Gemini refused the request: bad model");
}

}  // namespace
}  // namespace hx
