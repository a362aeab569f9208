// Spoken numbers, reference finding, reading alignment and detection assembly. Reference
// finding and the end-to-end runs use the KJV built by setup; alignment rules use verse words
// and small translation files written here.

#include "detect.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"
#include "util/text.h"

namespace fs = std::filesystem;
using namespace hx;
using namespace hx::test;
using detect::Token;

namespace {

// Root of the bibles folder under the source tree; kjv() and the possessive alignment test load
// translations from here.
const fs::path kRealBibles = fs::path(HOMILUX_SOURCE_ROOT) / "bibles";

// One Word per space-separated piece, half a second each.
Transcript spoken_words(std::string_view text, double duration = 10000) {
  // The duration defaults high, so only cases that pass their own value bound the transcript's
  // length.
  Transcript t{"/v/sermon.mp4", "local", duration, {}};
  // Word i spans i*0.5 to i*0.5+0.4 seconds; word 8, for example, starts at 4.0 and word 42 ends
  // at 21.4.
  double at = 0;
  for (auto w : text::split_whitespace(text)) {
    t.words.push_back({std::string(w), at, at + 0.4});
    at += 0.5;
  }
  return t;
}

// Tokens can outnumber words, because one word may split into several tokens, so every index
// expected below counts tokens; "Romans-8:28" gives two tokens, both from word 0.
std::vector<Token> toks(std::string_view text) { return detect::tokens(spoken_words(text)); }

// Every piece gets the same verse number v, the form align_words takes as verse text.
std::vector<detect::VerseWord> verse(std::string_view text, std::uint32_t v = 1) {
  std::vector<detect::VerseWord> out;
  for (auto w : text::split_whitespace(text)) out.push_back({std::string(w), v});
  return out;
}

// Gives n tokens that match no verse word, which puts a word a set distance away: filler(399) +
// "grace" places "grace" at token 399.
std::string filler(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "zz ";
  return out;
}

// On a failed load it records a non-fatal failure with the setup hint and returns null, so each
// caller's ASSERT_TRUE ends that test.
std::shared_ptr<const bible::Bible> kjv() {
  auto loaded = bible::load(kRealBibles, "KJV");
  if (!loaded) ADD_FAILURE() << loaded.error() << " (tools/setup.sh builds bibles/KJV_bible.json)";
  return loaded ? *loaded : nullptr;
}

}  // namespace

// Each case gives the words, the token to start at, the value expected (or none) and the token
// index after the number. For example, "one hundred and nineteen" reads as 119 with next 4, while
// "one nineteen" stops after "one" with next 1.
TEST(ReadNumber, DigitsAndEnglishNumberWords) {
  struct Case {
    std::string_view words;
    std::size_t at;
    std::optional<std::uint32_t> value;
    std::size_t next;
  };
  const Case cases[] = {
      {"twenty three", 0, 23, 2},
      {"one hundred and nineteen", 0, 119, 4},
      {"one nineteen", 0, 1, 1},
      {"twenty thirty", 0, 20, 1},
      {"hundred", 0, 100, 1},
      {"3 hundred", 0, 3, 1},
      {"seventeen", 0, 17, 1},
      {"ninety nine", 0, 99, 2},
      {"twenty first", 0, 20, 1},
      {"one hundred twenty", 0, 120, 3},
      {"two hundred", 0, 200, 2},
      {"hundred hundred", 0, 200, 2},
      {"and three", 0, std::nullopt, 0},
      {"one hundred and", 0, 100, 3},
      {"one hundred and and", 0, 100, 4},
      {"one hundred and amen", 0, 100, 3},
      {"one and two", 0, 1, 1},
      {"007", 0, 7, 1},
      {"3:16", 0, std::nullopt, 0},
      {"zero", 0, std::nullopt, 0},
      {"4294967296", 0, std::nullopt, 0},
      {"twelve three", 0, 12, 1},
      {"john three", 1, 3, 2},
      {"three", 1, std::nullopt, 0},
      {"three", 5, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto t = toks(c.words);
    auto n = detect::read_number(t, c.at);
    // Presence is asserted first so that a missing result is never dereferenced; value and next
    // are only compared when a number was read.
    ASSERT_EQ(n.has_value(), c.value.has_value()) << c.words;
    if (!n) continue;
    EXPECT_EQ(n->value, *c.value) << c.words;
    EXPECT_EQ(n->next, c.next) << c.words;
  }
}

TEST(Tokens, CutAtDashesAndNormalised) {
  auto t = detect::tokens(spoken_words("Romans-8:28, \u2014 Father's 1\u20132 --"));
  std::vector<std::pair<std::string, std::size_t>> got;
  for (const auto& tok : t) got.emplace_back(tok.text, tok.word);
  std::vector<std::pair<std::string, std::size_t>> want{{"romans", 0}, {"8:28", 0}, {"father's", 2}, {"1", 3}, {"2", 3}};
  EXPECT_EQ(got, want);
  // Spoken or written ordinals before a book name become digits; an ordinal after the name is left
  // as it is.
  EXPECT_EQ(detect::read_book(toks("first corinthians")), "1 corinthians");
  EXPECT_EQ(detect::read_book(toks("3rd john")), "3 john");
  EXPECT_EQ(detect::read_book(toks("john first")), "john first");
}

TEST(FindReferences, WrittenAndSpokenForms) {
  auto bible = kjv();
  ASSERT_TRUE(bible);
  struct Case {
    std::string_view words;
    std::string_view found;  // "Book c:v first..end stated", hits separated by "; "
  };
  const Case cases[] = {
      {"John 3:16", "John 3:16 0..2 stated"},
      {"John 3:0 says", "John 3:0 0..2 stated"},
      {"read first Corinthians thirteen verse four today", "1 Corinthians 13:4 1..6 stated"},
      {"Psalm twenty three", "Psalm 23:1 0..3"},
      {"John three sixteen", "John 3:16 0..3 stated"},
      {"John 3 16", "John 3:16 0..3 stated"},
      {"John chapter three verse sixteen", "John 3:16 0..5 stated"},
      {"John three verse", "John 3:1 0..2 stated"},
      {"John three verses 0", "John 3:1 0..4 stated"},
      {"John three 0 amen", "John 3:1 0..2"},
      {"Psalm one nineteen", "Psalm 1:19 0..3 stated"},
      {"a good job one day", "Job 1:1 2..4"},
      {"Jude 5 and John 3:16", "John 3:16 3..5 stated"},
      {"Jude 1:3", "Jude 1:3 0..2 stated"},
      {"Romans-8:28, 2nd Timothy 3 16", "Romans 8:28 0..2 stated; 2 Timothy 3:16 2..6 stated"},
      {"song of solomon two one", "Song Of Solomon 2:1 0..5 stated"},
      {"Genesis 51:1 the end", ""},
      {"amen and amen", ""},
  };
  // Each hit is rendered as "Book c:v first..end", with " stated" added when flagged, and the hits
  // are joined with "; " so a case compares all of them at once. An empty string means no hits.
  for (const auto& c : cases) {
    auto t = toks(c.words);
    std::string got;
    for (const auto& h : detect::find_references(t, *bible)) {
      if (!got.empty()) got += "; ";
      // "Psalm twenty three" shows the default: with no verse said, the verse is 1 and the hit is
      // not marked stated.
      got += fmt::format("{} {}:{} {}..{}{}", h.book, h.chapter, h.verse, h.first_token, h.end_token,
                         h.stated ? " stated" : "");
    }
    EXPECT_EQ(got, c.found) << c.words;
  }
}

TEST(FindReferences, ChapterSaidAsTwoNumbers) {
  // A Psalter with only Psalm 119 takes "one nineteen" as one chapter; with Psalm 1 present it
  // would be chapter 1, verse 19.
  auto bible = bible::parse(R"({"Psalm": {"119": {"1": "Blessed are the undefiled"}}})");
  ASSERT_TRUE(bible);
  // The trailing "amen" is not part of the reference, so the hit ends at token 3.
  auto hits = detect::find_references(toks("psalm one nineteen amen"), *bible);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].chapter, 119u);
  EXPECT_EQ(hits[0].verse, 1u);
  EXPECT_FALSE(hits[0].stated);
  EXPECT_EQ(hits[0].end_token, 3u);
}

// Each case gives the verse words, the spoken tokens, the number matched (or none) and the ratio.
// In every expected value the ratio is matched divided by matched plus counted misses; in the
// first case, alpha and bravo are missed before charlie, giving 2/(2+2) = 0.5.
TEST(Align, ScoringRules) {
  struct Case {
    std::string_view name;
    std::string verse_words;
    std::string tokens;
    std::optional<std::size_t> matched;
    double ratio;
  };
  const Case cases[] = {
      {"misses before the first match count", "alpha bravo charlie delta", "zz charlie delta", 2, 0.5},
      {"misses after the last match do not", "alpha bravo charlie delta echo", "alpha bravo charlie zz", 3, 1.0},
      {"nothing matched", "alpha bravo", "zz zz", std::nullopt, 0},
      {"a stop word starts the reading and narrows the window", "for grace",
       filler(300) + "for " + filler(20) + "grace", std::nullopt, 0},
      {"within the narrowed window", "for grace", filler(300) + "for " + filler(10) + "grace", 1, 1.0},
      {"first word searched 400 tokens ahead", "grace", filler(399) + "grace", 1, 1.0},
      {"not 401", "grace", filler(400) + "grace", std::nullopt, 0},
      {"sixth miss ends the reading", "alpha m1x m2x m3x m4x m5x m6x omega", "alpha omega", 1, 1.0},
      {"five misses do not", "alpha m1x m2x m3x m4x m5x omega", "alpha omega", 2, 2.0 / 7},
      {"verse and a number is an interjection", "alpha m1x m2x m3x m4x m5x m6x omega",
       "alpha verse eighteen " + filler(100) + "omega", 2, 2.0 / 8},
      {"next verse is one", "alpha m1x m2x m3x m4x m5x m6x omega", "alpha next verse " + filler(100) + "omega", 2,
       2.0 / 8},
      {"verse before 'the' is not", "alpha m1x m2x m3x m4x m5x m6x omega", "alpha verse the omega", 1, 1.0},
      {"four interjections", "alpha " + std::string(4, ' ') + [] {
         // Four groups of six misses plus alpha and omega make 26 verse words, so matching both
         // gives 2/26.
         std::string s;
         for (int i = 0; i < 4; ++i) s += "m1x m2x m3x m4x m5x m6x ";
         return s;
       }() + "omega",
       "alpha verses " + filler(100) + "omega", 2, 2.0 / 26},
      {"never a fifth", "alpha " + [] {
         // Five groups of six misses leave omega out of reach even after "verses", so only alpha
         // matches, at ratio 1.
         std::string s;
         for (int i = 0; i < 5; ++i) s += "m1x m2x m3x m4x m5x m6x ";
         return s;
       }() + "omega",
       "alpha verses " + filler(100) + "omega", 1, 1.0},
  };
  for (const auto& c : cases) {
    auto words = verse(c.verse_words);
    auto t = toks(c.tokens);
    // The search starts at token 0 in every case.
    auto a = detect::align_words(words, t, 0);
    ASSERT_EQ(a.has_value(), c.matched.has_value()) << c.name;
    if (!a) continue;
    EXPECT_EQ(a->matched, *c.matched) << c.name;
    EXPECT_DOUBLE_EQ(a->ratio, c.ratio) << c.name;
  }
  // The boost after an interjection lasts six matches, then the window is 12 again.
  auto words = verse("alpha m1x m2x m3x m4x m5x m6x b1x b2x b3x b4x b5x b6x b7x");
  // Each b word sits 100 filler tokens after the previous one; b1x to b6x fall within the widened
  // window opened by "verses", but b7x does not, so 7 words match and the last is b6x.
  std::string far;
  for (int i = 1; i <= 7; ++i) far += filler(100) + "b" + std::to_string(i) + "x ";
  auto t = toks("alpha verses " + far);
  auto a = detect::align_words(words, t, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->matched, 7u);
  EXPECT_EQ(t[a->last_token].text, "b6x");
}

TEST(Align, TranslationOrderAndTieBreaks) {
  // The books are in no real translation, so a KJV already cached by this process is skipped;
  // each case has its own book because the translations of earlier cases stay cached.
  std::string reading;
  // Each "wNNx " piece is five characters, so the first 60 characters hold w01x to w12x.
  for (int i = 1; i <= 13; ++i) reading += fmt::format("w{:02}x ", i);
  std::string twelve = reading.substr(0, 12 * 5), thirteen = reading;
  std::string misses13;
  // Thirteen words the reading never says, giving NKJV thirteen counted misses before its reading.
  for (int i = 1; i <= 13; ++i) misses13 += fmt::format("z{:02}x ", i);
  struct Case {
    std::string_view book, requested, other;
    std::string requested_text, other_text;
    std::string_view winner;
    std::size_t matched;
    double ratio;
  };
  // Alpha ties at 12 matched and 12/15 = 0.8, and the requested code wins. In Beta, NKJV matches
  // 13 at 0.5, which beats 12 at 0.8. In Gamma both match 12, and NLT's 12/14 beats 0.8.
  const Case cases[] = {
      {"Alpha", "TIEA", "NIV", "m1x m2x m3x " + twelve, "n1x n2x n3x " + twelve, "TIEA", 12, 0.8},
      {"Beta", "TIEB", "NKJV", "m1x m2x m3x " + twelve, misses13 + thirteen, "NKJV", 13, 0.5},
      {"Gamma", "TIEC", "NLT", "m1x m2x m3x " + twelve, "n1x n2x " + twelve, "NLT", 12, 12.0 / 14},
  };
  // Tokens 0 and 1 ("alpha one") form the reference, and the reading begins at token 2.
  auto t = toks("alpha one " + thirteen + "amen");
  for (const auto& c : cases) {
    TempDir dir;
    // Builds a translation file with one chapter "1" holding one verse "1".
    auto file = [&](const std::string& text) { return Json{{c.book, {{"1", {{"1", text}}}}}}.dump(); };
    write_file(dir / fmt::format("{}_bible.json", c.requested), file(c.requested_text));
    write_file(dir / fmt::format("{}_bible.json", c.other), file(c.other_text));
    detect::RefHit hit{std::string(c.book), 0, 2, 1, 1, false};
    auto best = detect::align(hit, t, dir.path(), c.requested);
    ASSERT_TRUE(best) << c.requested;
    EXPECT_EQ(best->code, c.winner);
    EXPECT_EQ(best->matched, c.matched);
    EXPECT_DOUBLE_EQ(best->ratio, c.ratio);
    // A verse the chapter lacks gives no verse words in any translation.
    EXPECT_FALSE(detect::align({std::string(c.book), 0, 2, 1, 2, false}, t, dir.path(), c.requested));
  }
}

TEST(Finish, SortsDeduplicatesAndTrims) {
  // Only the reference, times and confidence are set; finish reads nothing else in these cases.
  auto d = [](std::string ref, double start, double end, double confidence) {
    Detection x;
    x.reference = std::move(ref);
    x.start = start;
    x.end = end;
    x.confidence = confidence;
    return x;
  };
  struct Case {
    std::string_view name;
    std::vector<Detection> in;
    std::vector<std::tuple<std::string, double, double, double>> out;  // reference, start, end, confidence
  };
  // The cases pin these rules: repeats of a reference under 30 s apart keep the higher confidence
  // (the first on a tie), and 31 s apart both stay. An end is cut to 0.3 s before the next start
  // (12 - 0.3 = 11.7) but never to under one second long (10.5 - 0.3 = 10.2 gives 11.0). Sorting
  // by start keeps the input order for equal starts.
  const Case cases[] = {
      {"higher confidence replaces", {d("John 3:16", 100, 101, 0.5), d("John 3:16", 120, 121, 0.9)},
       {{"John 3:16", 120, 121, 0.9}}},
      {"a tie keeps the first", {d("John 3:16", 100, 101, 0.5), d("John 3:16", 120, 121, 0.5)},
       {{"John 3:16", 100, 101, 0.5}}},
      {"31 s apart both stay", {d("John 3:16", 131, 132, 0.5), d("John 3:16", 100, 101, 0.5)},
       {{"John 3:16", 100, 101, 0.5}, {"John 3:16", 131, 132, 0.5}}},
      {"other references stay", {d("John 3:16", 100, 101, 0.5), d("John 3:17", 105, 106, 0.1)},
       {{"John 3:16", 100, 101, 0.5}, {"John 3:17", 105, 106, 0.1}}},
      {"trimmed before the next", {d("A 1:1", 10, 18, 0), d("B 1:1", 12, 20, 0)},
       {{"A 1:1", 10, 11.7, 0}, {"B 1:1", 12, 20, 0}}},
      {"but kept a second long", {d("A 1:1", 10, 18, 0), d("B 1:1", 10.5, 20, 0)},
       {{"A 1:1", 10, 11.0, 0}, {"B 1:1", 10.5, 20, 0}}},
      {"equal starts keep their order", {d("B 1:1", 5, 6, 0), d("A 1:1", 5, 6, 0), d("C 1:1", -0.0, 0.5, 0)},
       {{"C 1:1", -0.0, 0.5, 0}, {"B 1:1", 5, 6, 0}, {"A 1:1", 5, 6, 0}}},
  };
  for (const auto& c : cases) {
    auto got = detect::finish(c.in);
    ASSERT_EQ(got.size(), c.out.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].reference, std::get<0>(c.out[i])) << c.name;
      EXPECT_DOUBLE_EQ(got[i].start, std::get<1>(c.out[i])) << c.name;
      EXPECT_DOUBLE_EQ(got[i].end, std::get<2>(c.out[i])) << c.name;
      EXPECT_DOUBLE_EQ(got[i].confidence, std::get<3>(c.out[i])) << c.name;
    }
  }
}

TEST(DetectScriptures, AnnouncedAndReadInKjv) {
  ASSERT_TRUE(kjv());
  shell::HeadlessApp app;
  // The reference starts at word 8 ("John"); the reading ends with "life." at word 42.
  Transcript t = spoken_words(
      "Please turn with me in your Bibles to John chapter three verse sixteen. It says, "
      "For God so loved the world, amen, that he gave his only begotten Son, that whosoever "
      "believeth in him, in him, should not perish, but have everlasting life. "
      "Now isn't that the best news you ever heard this morning? Let us pray together now.",
      300);
  ASSERT_EQ(t.words[42].text, "life.");
  // The code is given lower case, and the answer reports it as "KJV".
  Answer a = call_with(app, "detect_scriptures", Json{{"transcript", json::write(t)}, {"translation", "kjv"}});
  ASSERT_TRUE(a.ok) << a.text;
  auto list = json::parse(a.text);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u) << a.text;
  const Json& d = (*list)[0];
  EXPECT_EQ(d["reference"], "John 3:16");
  EXPECT_EQ(d["translation"], "KJV");
  // The text is the verse from the Bible, so the spoken "amen," and the repeated "in him," do not
  // appear.
  EXPECT_EQ(d["text"],
            "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him "
            "should not perish, but have everlasting life.");
  // Word 8 ("John") starts at 4.0 s.
  EXPECT_DOUBLE_EQ(d["start"].get<double>(), t.words[8].start);
  // Word 42 ends at 21.4 s, so the end is 23.9.
  EXPECT_DOUBLE_EQ(d["end"].get<double>(), t.words[42].end + 2.5);
  EXPECT_DOUBLE_EQ(d["confidence"].get<double>(), 1.0);
  EXPECT_EQ(d["readingFound"], true);
  // This runs from word 8 to word 18 ("loved") and keeps the transcript's own punctuation.
  EXPECT_EQ(d["spoken"], "John chapter three verse sixteen. It says, For God so loved");
  std::vector<std::string> keys;
  // Keys are collected in order, so the field order of the JSON output is checked too.
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"reference", "translation", "text", "start", "end", "confidence",
                                            "readingFound", "spoken"}));
}

TEST(DetectScriptures, PossessivesReadWithTheAsciiApostrophe) {
  auto bible = kjv();
  ASSERT_TRUE(bible);
  // "Father's" is typed with an ASCII apostrophe, and the reading runs through "place for you",
  // all of it within John 14:2.
  auto t = toks("John fourteen two In my Father's house are many mansions: if it were not so, I would have "
                "told you. I go to prepare a place for you. Amen.");
  auto hits = detect::find_references(t, *bible);
  ASSERT_EQ(hits.size(), 1u);
  // Alignment loads the translation from the real bibles folder.
  auto best = detect::align(hits[0], t, kRealBibles, "KJV");
  ASSERT_TRUE(best);
  EXPECT_EQ(best->code, "KJV");
  EXPECT_DOUBLE_EQ(best->ratio, 1.0);  // "father's" matched, no content word missed
  EXPECT_EQ(best->last_verse, 2u);
  EXPECT_EQ(t[best->last_token].text, "place");  // the last content word ("you" is a stop word)
}

TEST(DetectScriptures, StatedReferencesWithoutAReading) {
  ASSERT_TRUE(kjv());
  struct Case {
    std::string_view words;
    double duration;
    std::string_view json;
  };
  // Without a reading the confidence is 0 and readingFound is false. The text holds the verse only
  // where the Bible has it, as for Jude 1:3, and is empty for Psalm 1:19 and John 3:0.
  const Case cases[] = {
      // Psalm 1 has six verses: nothing to align, but the verse was stated.
      {"We sang Psalm one nineteen last week", 100,
       R"([{"reference":"Psalm 1:19","translation":"KJV","text":"","start":1.0,"end":9.0,"confidence":0.0,"readingFound":false,"spoken":"Psalm one nineteen last week"}])"},
      {"John 3:0 again", 100,
       R"([{"reference":"John 3:0","translation":"KJV","text":"","start":0.0,"end":8.0,"confidence":0.0,"readingFound":false,"spoken":"John 3:0 again"}])"},
      {"Read Jude 1:3 with me", 0,
       R"([{"reference":"Jude 1:3","translation":"KJV","text":"Beloved, when I gave all diligence to write unto you of the common salvation, it was needful for me to write unto you, and exhort you that ye should earnestly contend for the faith which was once delivered unto the saints.","start":0.5,"end":1.5,"confidence":0.0,"readingFound":false,"spoken":"Jude 1:3 with me"}])"},
      // Not stated and not read: no detection.
      {"That was a good job one day", 100, "[]"},
      {"", 0, "[]"},
  };
  shell::HeadlessApp app;
  for (const auto& c : cases) {
    Answer a = call_with(app, "detect_scriptures",
                         Json{{"transcript", json::write(spoken_words(c.words, c.duration))}, {"translation", "KJV"}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, c.json) << c.words;
  }
  // An unknown code is refused, and the message names it in upper case.
  Answer a = call_with(app, "detect_scriptures",
                       Json{{"transcript", json::write(spoken_words("John 3:16"))}, {"translation", "xyz"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Bible translation XYZ is not available");
  // A transcript object without "words" fails argument parsing before detection runs.
  a = call(app, "detect_scriptures", R"({"transcript": {"sourcePath": "a", "engine": "local", "duration": 1}, "translation": "KJV"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "invalid args `transcript` for command `detect_scriptures`: missing field `words`");
}
