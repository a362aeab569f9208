// Strict record reading and compact writing.

#include <gtest/gtest.h>

#include <cmath>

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
