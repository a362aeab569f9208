// The Bible folder, translation loading and caching, book names and `bible_lookup`.
// Small translation files written here show the exact behaviours; the KJV built by setup
// (bibles/KJV_bible.json) shows them on real text.

#include "bible.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support.h"

namespace fs = std::filesystem;
using namespace hx;
using namespace hx::test;

namespace {

// Real translation files come from the source tree's bibles folder, which is built from
// HOMILUX_SOURCE_ROOT. Tests using this path read whatever setup produced there.
const fs::path kRealBibles = fs::path(HOMILUX_SOURCE_ROOT) / "bibles";

// Codes of fixture translations are never KJV/NIV/NKJV/NLT: the cache is per process and keyed
// by code alone.
constexpr std::string_view kFixture = R"({
  "John": {"3": {"16": "For God so loved the world", "17": "a\r\nb", "35": "  thirty five ", "36": "last"}},
  "Song Of Solomon": {"2": {"1": "I am the rose of Sharon"}},
  "Genesis": {"1": {"1": "In the beginning"}}
})";

// ASSERT_TRUE in a void helper only returns from the helper. The calling test goes on to load KJV,
// and its own ASSERT on that load is what stops it.
void require_kjv() {
  ASSERT_TRUE(fs::exists(kRealBibles / "KJV_bible.json"))
      << "bibles/KJV_bible.json is missing: run tools/setup.sh (it builds it from sword-text-kjv)";
}

// Turns an answer into one string to compare with an expected error. A failure gives its message
// unchanged, while a success gets an "(ok) " prefix so it can never equal an error text.
std::string answer_error(const Answer& a) { return a.ok ? "(ok) " + a.text : a.text; }

}  // namespace

// bibles_dir prefers a "bibles" subfolder of the resource folder. Otherwise it returns the
// development location itself, not a bibles folder inside it.
TEST(BiblesDir, ResourceFolderThenDevelopmentLocation) {
  TempDir resources, development, empty;
  fs::create_directories(resources / "bibles");
  // resources has a bibles subfolder, so it wins over the development location.
  auto found = bible::bibles_dir(resources.path(), development.path());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, resources / "bibles");

  // A resource folder with no bibles subfolder falls back to the development location, and a
  // missing resource folder (nullopt) does the same.
  found = bible::bibles_dir(empty.path(), development.path());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, development.path());
  found = bible::bibles_dir(std::nullopt, development.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, development.path());

  // Neither folder exists here, because empty / "bibles" was never created, so the result is an
  // error with a fixed message.
  found = bible::bibles_dir(empty.path(), empty / "bibles");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "Could not locate the bundled bible data");

  // Through the application handle: its resource folder first; the harness's own folder (the
  // build folder) has no `bibles`, so the source tree's is used.
  shell::HeadlessApp app;
  {
    // ScopedEnv holds the variable only inside this block. The app-handle overload sees the
    // resource folder here and loses it after the closing brace.
    test::ScopedEnv resource_dir("HOMILUX_RESOURCE_DIR", resources.path().string());
    found = bible::bibles_dir(app);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, resources / "bibles");
  }
  // Without the variable, the app handle's lookup ends at the source tree's folder, the same path
  // as kRealBibles.
  found = bible::bibles_dir(app);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, kRealBibles);
}

// Ruth appears twice and Ruth 2 has verse "1" twice, and the last one wins each time. The first
// Ruth's chapter 1 is gone, and the count is 2 (Ruth and the kept empty book "Empty").
TEST(BibleLoad, ParsesThreeLevelsWithRepeatsAndEscapes) {
  // A repeated key keeps its last value; a repeated book is replaced whole.
  auto parsed = bible::parse(R"(
    {"Ruth": {"1": {"1": "old"}},
     "Ruth": {"2": {"1": "first", "1": "second \u00e9\n\"q\" \/ \ud83d\ude00"}},
     "Empty": {}})");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->books.size(), 2u);
  EXPECT_EQ(parsed->chapter("Ruth", "1"), nullptr);
  ASSERT_NE(parsed->chapter("Ruth", "2"), nullptr);
  EXPECT_EQ(parsed->chapter("Ruth", "2")->at("1"), "second \xC3\xA9\n\"q\" / \xF0\x9F\x98\x80");
  EXPECT_EQ(parsed->lower_keys.at("ruth"), "Ruth");
}

// load uppercases the code to find the file ("bad" becomes BAD_bible.json). Every parse failure is
// prefixed with "Could not parse the BAD bible: ".
TEST(BibleLoad, UnreadableFilesAreReportedWithTheReadersPlace) {
  struct Case {
    std::string_view contents;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"John": {"3": {"16": 5}}})",
       "Could not parse the BAD bible: invalid type: integer `5`, expected a string at line 1 column 24"},
      {"{\"John\":\n  [1]}", "Could not parse the BAD bible: invalid type: sequence, expected a map at line 2 column 3"},
      {R"({"John": {"3": "text"}})",
       "Could not parse the BAD bible: invalid type: string \"text\", expected a map at line 1 column 21"},
      {R"({"John": {"3": {"16": {"x": "y"}}}})",
       "Could not parse the BAD bible: invalid type: map, expected a string at line 1 column 23"},
      {R"({"John": null})", "Could not parse the BAD bible: invalid type: null, expected a map at line 1 column 13"},
      {R"([])", "Could not parse the BAD bible: invalid type: sequence, expected a map at line 1 column 1"},
      {"{\"John\": {\"3\": {\"16\": \"a\"}}", "Could not parse the BAD bible: parse error at line 1, column 28: syntax error while parsing object - unexpected end of input; expected '}'"},
      {"", "Could not parse the BAD bible: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  // A fresh TempDir per case means no earlier file is left behind. The whole message must match,
  // place included.
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "BAD_bible.json", c.contents);
    auto loaded = bible::load(dir.path(), "bad");
    ASSERT_FALSE(loaded) << c.contents;
    EXPECT_EQ(loaded.error(), c.error) << c.contents;
  }
}

// Texts that the fast reader refuses go to the general one: a byte-order mark is skipped as
// that reader does, and every other fault keeps the general reader's message.
TEST(BibleLoad, TextsTheFastReaderRefusesReadAsBefore) {
  // Wraps raw JSON as the value of Ruth 1:1. For example, ruth("\"a\"") gives {"Ruth": {"1": {"1":
  // "a"}}}, which is 27 characters long.
  auto ruth = [](std::string_view verse) { return "{\"Ruth\": {\"1\": {\"1\": " + std::string(verse) + "}}}"; };
  struct Case {
    std::string text;
    std::string error;  // empty: reads, with Ruth 1:1 "a"
  };
  // Trailing text is placed just past those 27 characters: the appended "{" is at column 28, and
  // the "x" after a space is at column 29. parse is called directly here, so no "Could not parse"
  // prefix appears.
  const Case cases[] = {
      {"\xEF\xBB\xBF" + ruth("\"a\""), ""},
      {ruth("\"a\"") + " x", "parse error at line 1, column 29: syntax error while parsing value - invalid literal; "
                             "last read: '\"a\"}}} x'; expected end of input"},
      {ruth("\"a\"") + "{}",
       "parse error at line 1, column 28: syntax error while parsing value - unexpected '{'; expected end of input"},
      {ruth(R"("\ud800")"), "parse error at line 1, column 29: syntax error while parsing value - invalid string: "
                            "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
      {ruth("\"a\xff\""), "parse error at line 1, column 24: syntax error while parsing value - invalid string: "
                          "ill-formed UTF-8 byte; last read: '\"a\xff'"},
      {ruth("[\"a\"]"), "invalid type: sequence, expected a string at line 1 column 22"},
      {ruth("true"), "invalid type: boolean `true`, expected a string at line 1 column 25"},
      {"{\"Ruth\": 1e400}", "number overflow parsing '1e400'"},
      {"\"Ruth\"", "invalid type: string \"Ruth\", expected a map at line 1 column 6"},
      {ruth("\"a\","), "parse error at line 1, column 26: syntax error while parsing object key - unexpected '}'; "
                       "expected string literal"},
  };
  for (const auto& c : cases) {
    auto parsed = bible::parse(c.text);
    // An empty expected error means the text must read. The first case shows that a leading
    // byte-order mark is skipped.
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(parsed->chapter("Ruth", "1")->at("1"), "a");
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

// Several different kinds of failure all give the same "not available" message. LATE exists but is
// not UTF-8, yet it gets this message rather than a parse message. "../escape" does not reach the
// ESCAPE file planted one folder up.
TEST(BibleLoad, MissingUnreadableAndUnsafeCodesAreNotAvailable) {
  TempDir dir;
  write_file(dir / "LATE_bible.json", "\xFF\xFE{}");  // not UTF-8
  write_file(dir.path().parent_path() / "ESCAPE_bible.json", "{}");
  struct Case {
    std::string_view code;
    std::string_view error;
  };
  const Case cases[] = {
      {"niv", "Bible translation NIV is not available"},
      {"late", "Bible translation LATE is not available"},
      {"", "Bible translation  is not available"},
      {"k/jv", "Bible translation K/JV is not available"},
      {"a.b", "Bible translation A.B is not available"},
      {"../escape", "Bible translation ../ESCAPE is not available"},
  };
  for (const auto& c : cases) {
    auto loaded = bible::load(dir.path(), c.code);
    ASSERT_FALSE(loaded) << c.code;
    EXPECT_EQ(loaded.error(), c.error);
  }
  // The planted file sits outside the TempDir, so it must be removed by hand or it stays in the
  // parent folder.
  fs::remove(dir.path().parent_path() / "ESCAPE_bible.json");

  // A failure is not remembered: the mended file loads on the next call.
  write_file(dir / "LATE_bible.json", kFixture);
  // The mixed-case "Late" names the same file. The earlier failure was not kept, so the rewritten
  // file is read now.
  auto loaded = bible::load(dir.path(), "Late");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_NE((*loaded)->book("John"), nullptr);
}

// After the first successful load, overwriting and deleting the file changes nothing. Loading with
// the differently cased "ONCE" still succeeds from the per-process cache.
TEST(BibleLoad, ATranslationIsReadOnceAndShared) {
  TempDir dir;
  write_file(dir / "ONCE_bible.json", kFixture);
  auto first = bible::load(dir.path(), "once");
  ASSERT_TRUE(first) << first.error();
  write_file(dir / "ONCE_bible.json", "not json");
  fs::remove(dir / "ONCE_bible.json");
  auto second = bible::load(dir.path(), "ONCE");
  ASSERT_TRUE(second) << second.error();
  // Equal raw pointers show that both results refer to one parsed translation rather than two
  // copies.
  EXPECT_EQ(first->get(), second->get());
}

TEST(BibleLoad, RealKjvIsComplete) {
  require_kjv();
  auto kjv = bible::load(kRealBibles, "KJV");
  ASSERT_TRUE(kjv) << kjv.error();
  std::size_t chapters = 0, verses = 0;
  // Totals every book, chapter and verse of the setup-built KJV. The counts 66, 1189 and 31102
  // check that nothing was dropped.
  for (const auto& [_, book] : (*kjv)->books) {
    chapters += book.size();
    for (const auto& [__, chapter] : book) verses += chapter.size();
  }
  EXPECT_EQ((*kjv)->books.size(), 66u);
  EXPECT_EQ(chapters, 1189u);
  EXPECT_EQ(verses, 31102u);
  // Possessives are written the way transcripts write them.
  std::string text = read_file(kRealBibles / "KJV_bible.json");
  EXPECT_EQ(text.find("\u2019"), std::string::npos);
  EXPECT_EQ(text.find("\u2018"), std::string::npos);
  EXPECT_EQ((*kjv)->chapter("John", "14")->at("2").substr(0, 24), "In my Father's house are");
}

// Aliases match the typed name case-insensitively with its spaces removed. The translation's own
// keys match case-insensitively with spaces kept, and anything else comes back exactly as typed.
TEST(CanonicalBook, AliasesThenTheTranslationsOwnKeys) {
  auto fixture = bible::parse(kFixture);
  ASSERT_TRUE(fixture);
  struct Case {
    std::string_view typed;
    std::string_view book;
  };
  const Case cases[] = {
      {"jn", "John"},           {"JN", "John"},
      {"1 Cor", "1 Corinthians"}, {"1cor", "1 Corinthians"},
      {"Ps", "Psalm"},          {"psalms", "Psalm"},
      {"P s a l m s", "Psalm"}, {"Song", "Song Of Solomon"},
      {"p   s   a   l   m   s", "Psalm"},  // longer than every key, yet an alias once its spaces go
      {"song of solomon", "Song Of Solomon"},  // no alias for "songofsolomon": the file's key
      {"GENESIS", "Genesis"},   {"genesis ", "genesis "},  // spaces kept in the key comparison
      {"Hezekiah", "Hezekiah"}, {"ex", "Exodus"},
      {"rev", "Revelation"},    {"3jn", "3 John"},
  };
  // "genesis " matches no alias and, with its trailing space, no key, so it is returned unchanged.
  // "GENESIS" matches the file's key Genesis.
  for (const auto& c : cases) EXPECT_EQ(bible::canonical_book(c.typed, *fixture), c.book) << c.typed;
}

TEST(BibleLookup, RealKjvThroughTheRouter) {
  require_kjv();
  shell::HeadlessApp app;
  struct Case {
    std::string_view reference;
    std::string_view translation;
    std::string_view answer;  // the Verse as JSON, or the error text
  };
  // Verse numbers are read as numbers, so "+1", spaces and "36 - 36" are accepted, and a one-verse
  // range prints as "John 3:36". Chapters are matched as text keys, so "03" and "+3" are not
  // found.
  const Case cases[] = {
      {"jn 3:16", "kjv",
       R"({"reference":"John 3:16","translation":"KJV","text":"For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life."})"},
      {"1 Cor 13:4-7", "KJV",
       R"({"reference":"1 Corinthians 13:4-7","translation":"KJV","text":"Charity suffereth long, and is kind; charity envieth not; charity vaunteth not itself, is not puffed up, Doth not behave itself unseemly, seeketh not her own, is not easily provoked, thinketh no evil; Rejoiceth not in iniquity, but rejoiceth in the truth; Beareth all things, believeth all things, hopeth all things, endureth all things."})"},
      {"  John 3 : 36 - 36 ", "KJV",
       R"({"reference":"John 3:36","translation":"KJV","text":"He that believeth on the Son hath everlasting life: and he that believeth not the Son shall not see life; but the wrath of God abideth on him."})"},
      {"John 3:35-99", "KJV",
       R"({"reference":"John 3:35-99","translation":"KJV","text":"The Father loveth the Son, and hath given all things into his hand. He that believeth on the Son hath everlasting life: and he that believeth not the Son shall not see life; but the wrath of God abideth on him."})"},
      {"song of solomon 2:1", "KJV",
       R"({"reference":"Song Of Solomon 2:1","translation":"KJV","text":"I am the rose of Sharon, and the lily of the valleys."})"},
      {"Song 2:+1", "KJV",
       R"({"reference":"Song Of Solomon 2:1","translation":"KJV","text":"I am the rose of Sharon, and the lily of the valleys."})"},
      {"John 3:18-16", "KJV", "Invalid reference. Use a form like John 3:16 or 1 Cor 13:4-7"},
      {"John3:16", "KJV", "Invalid reference. Use a form like John 3:16 or 1 Cor 13:4-7"},
      {"John 3", "KJV", "Invalid reference. Use a form like John 3:16 or 1 Cor 13:4-7"},
      {"John 3:16-", "KJV", "Invalid reference. Use a form like John 3:16 or 1 Cor 13:4-7"},
      {"John 3:16\u201318", "KJV", "Invalid reference. Use a form like John 3:16 or 1 Cor 13:4-7"},
      {"John 4294967296:1", "KJV", "Invalid reference. Use a form like John 3:16 or 1 Cor 13:4-7"},
      {" 3:16", "KJV", "Invalid reference. Use a form like John 3:16 or 1 Cor 13:4-7"},
      {"John 03:16", "KJV", "Chapter 03 not found in John"},
      {"John +3:16", "KJV", "Chapter +3 not found in John"},
      {"John 3:99", "KJV", "John 3:99 was not found in KJV"},
      {"John 3:0", "KJV", "John 3:0 was not found in KJV"},
      {"Hezekiah 1:1", "KJV", "Hezekiah is not a book in KJV"},
      {"John 3:16", "niv", "Bible translation NIV is not available"},
      {"John 3:16", "n.v", "Bible translation N.V is not available"},
  };
  // Expected answers that start with "{" are successes, compared as exact JSON with keys in
  // reference, translation, text order. The rest go through answer_error, so an unexpected success
  // cannot match.
  for (const auto& c : cases) {
    Answer a = call_with(app, "bible_lookup", Json{{"reference", c.reference}, {"translation", c.translation}});
    if (c.answer.front() == '{') {
      ASSERT_TRUE(a.ok) << c.reference << ": " << a.text;
      EXPECT_EQ(a.text, c.answer) << c.reference;
    } else {
      EXPECT_EQ(answer_error(a), c.answer) << c.reference;
    }
  }
  // Leaving out translation is refused with the router's argument message naming the key, not with
  // a lookup error.
  Answer a = call(app, "bible_lookup", R"({"reference": "John 3:16"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "invalid args `translation` for command `bible_lookup`: command bible_lookup missing required key translation");
}

TEST(BibleLookup, VerseTextFlattensLineBreaks) {
  TempDir dir;
  // bible_lookup can also be called directly with a bibles folder, here a "bibles" subfolder of
  // the TempDir.
  write_file(dir / "bibles" / "FIX_bible.json", kFixture);
  auto v = bible::bible_lookup(dir / "bibles", "John 3:16-17", "fix");
  ASSERT_TRUE(v) << v.error();
  // Verses are joined with one space, and each of \r and \n becomes a space. So "a\r\nb" turns
  // into "a  b" after "world ".
  EXPECT_EQ(v->text, "For God so loved the world a  b");
  // Only verses 35 and 36 exist in 34-37. The spaces around verse 35 do not survive, while the
  // reference keeps the typed 34-37.
  v = bible::bible_lookup(dir / "bibles", "John 3:34-37", "fix");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->reference, "John 3:34-37");
  EXPECT_EQ(v->text, "thirty five last");
}
