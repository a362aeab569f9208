// Strict record reading and compact writing.

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "transcript.h"
#include "util/json.h"

namespace hx {
namespace {

TEST(Json, RecordsReadStrictlyWithTheReadersMessages) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"text":"a","start":1,"end":2.5})", ""},
      {R"({"text":"a","start":1,"end":2,"other":null})", ""},
      {R"({"text":"a","start":1})", "missing field `end`"},
      {R"({"text":"a","start":1,"end":2,"start":3})", "duplicate field `start`"},
      {R"({"text":"a","start":"1","end":2})", "invalid type: string \"1\", expected f64"},
      {R"({"text":null,"start":1,"end":2})", "invalid type: null, expected a string"},
      {R"("word")", "invalid type: string \"word\", expected struct Word"},
      {R"({"text":"a","start":1,"end":2,"x":1,"x":2})", ""},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<Word>(c.text);
    if (c.error.empty()) { EXPECT_TRUE(r.ok()) << c.text << ": " << (r ? "" : r.error()); }
    else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// Many keys in one object: every one kept in order, a repeat found wherever it is.
TEST(Json, ManyKeysAndTheReadersOwnMessage) {
  std::string text = "{";
  for (int i = 0; i < 60000; ++i) text += fmt::format("\"k{}\":{},", i, i);
  auto distinct = json::parse(text + "\"text\":\"a\",\"start\":1,\"end\":2}");
  ASSERT_TRUE(distinct.ok());
  EXPECT_EQ(distinct->size(), 60003u);
  EXPECT_EQ(distinct->begin().key(), "k0");
  EXPECT_EQ((*distinct)["k59999"], 59999);
  auto word = json::read_text<Word>(text + "\"text\":\"a\",\"start\":1,\"end\":2,\"start\":3}");
  ASSERT_FALSE(word.ok());
  EXPECT_EQ(word.error(), "duplicate field `start`");
  // The reader's internal tag never reaches a message.
  auto broken = json::parse("{\"a\":");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("parse error at line 1, column 6: ")) << broken.error();
}

TEST(Json, NestedRecordsAndIntegers) {
  auto t = json::read_text<Transcript>(
      R"({"sourcePath":"/v.mp4","engine":"local:base","duration":0,"words":[{"text":"In","start":0,"end":0.5}]})");
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->words.size(), 1u);
  auto bad = json::read_text<Transcript>(R"({"sourcePath":"/v","engine":"e","duration":1,"words":[{"text":"x"}]})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "missing field `start`");

  EXPECT_EQ(json::read<std::uint32_t>(Json(-5)).error(), "invalid value: integer `-5`, expected u32");
  EXPECT_EQ(json::read<std::uint32_t>(Json(1.5)).error(), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(*json::read<std::uint32_t>(Json(4000)), 4000u);
}

TEST(Json, WritesCompactInFieldOrderWithNonFiniteAsNull) {
  Transcript t{"/a/b.mp4", "local:small.en", NAN, {{"Amen", 1, INFINITY}}};
  EXPECT_EQ(json::dump(json::write(t)),
            R"({"sourcePath":"/a/b.mp4","engine":"local:small.en","duration":null,"words":[{"text":"Amen","start":1.0,"end":null}]})");
  // Invalid UTF-8 leaves as U+FFFD rather than failing.
  EXPECT_EQ(json::dump(Json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace hx
