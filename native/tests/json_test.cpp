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

// Every value's type, depth first: the same tree must also keep integers, unsigned integers
// and floating-point numbers apart as the reader does.
std::string shape(const Json& v) {
  std::string out(1, static_cast<char>('a' + static_cast<int>(v.type())));
  if (v.is_structured())
    for (const auto& e : v) out += shape(e);
  return out;
}

// The texts where the fast reader and nlohmann's could part: numbers at the edges of their
// ranges, escapes, byte-order marks, bytes after the value, depth. parse() gives what
// nlohmann's own reader gives, or its message without the internal tag.
TEST(Json, ParsesEveryTextAsTheReferenceReaderDoes) {
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  const std::string texts[] = {
      "[-0, -0.0, 0, 5, -5, 1.0, 2.50, 1E2, 1e-400, -1e-400, 4.9e-324, 1.7976931348623157e308]",
      "{\"a\":-0}", "-0", "[-01]", "[\"-0\", -0e1, -0.5]",
      "[18446744073709551615, 18446744073709551616, 9223372036854775808, -9223372036854775808]",
      "[-9223372036854775809, 123456789012345678901234567890, 1e400]",
      R"(["\ud83d\ude00", "a\u0000b", "\u00e9\/\"\\\b\f\n\r\t", "é"])",
      " \t\n{ \"k\" : [ ] , \"o\" : { } }\r\n",
      "\"text\"", "true", "null", "7",
      "\xEF\xBB\xBF[1]",
      std::string("[1]\0[2]", 7),
      deep,
      R"(["\ud800"])", R"(["\udc00"])", R"(["\ud800\u0041"])",
      "[1] [2]", "{\"a\":1,}", "[01]", "[1.]", "[.5]", "[+1]", "[tru]", "",
      "  ", "{\"a\":\"\xff\"}", "[\"\x01\"]", "{\"a\" 1}", "[\"a\xed\xa0\x80\"]",
  };
  for (const auto& text : texts) {
    auto got = json::parse(text);
    try {
      Json expected = Json::parse(text);
      ASSERT_TRUE(got.ok()) << text << ": " << got.error();
      EXPECT_EQ(json::dump(*got), json::dump(expected)) << text;
      EXPECT_EQ(shape(*got), shape(expected)) << text;
    } catch (const Json::exception& e) {
      std::string message = e.what();
      message.erase(0, message.find("] ") + 2);
      ASSERT_FALSE(got.ok()) << text;
      EXPECT_EQ(got.error(), message) << text;
    }
  }
}

// Repeats in large objects and deep inside a value are marked wherever the text is read.
// The one place the reader's internal tag is taken off, for every reader of JSON text (the
// record parser, the Bible loader): a tagged message loses its tag, any other stays as it is.
TEST(Json, TheReadersMessageLosesItsTagInOnePlace) {
  try {
    Json read = Json::parse("{\"a\" 1}");
    (void)read;
    FAIL() << "the text was read";
  } catch (const Json::exception& e) {
    EXPECT_EQ(json::reader_message(e),
              "parse error at line 1, column 6: syntax error while parsing object separator - unexpected number literal; expected ':'");
  }
  EXPECT_EQ(json::reader_message(std::runtime_error("[1] stays")), "[1] stays");
}

TEST(Json, RepeatedKeysAreFoundAtAnyDepthAndSize) {
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += fmt::format("\"k{}\":{},", i, i);
  wide += "\"text\":\"a\",\"start\":1,\"end\":2,\"end\":3}";
  const std::string deep = std::string(2000, '[') + "{\"text\":\"a\",\"text\":\"b\",\"start\":1,\"end\":2}" +
                           std::string(2000, ']');
  EXPECT_EQ(json::read_text<Word>(wide).error(), "duplicate field `end`");
  auto nested = json::parse(deep);
  ASSERT_TRUE(nested.ok()) << nested.error();
  const Json* v = &*nested;
  while (v->is_array()) v = &v->front();
  EXPECT_EQ(json::read<Word>(*v).error(), "duplicate field `text`");
  // The first value of a repeated key is the one found by name.
  auto args = json::parse(R"({"dirty":true,"dirty":false})");
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(args->size(), 2u);
  EXPECT_EQ(args->at("dirty"), true);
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
