// UTF-8 helpers: lossy decoding (one U+FFFD per maximal invalid prefix), validity, trimming.

#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace hx {
namespace {

// The UTF-8 encoding of U+FFFD, the replacement character.
const std::string R = "\xEF\xBF\xBD";

TEST(Lossy, ReplacesEachInvalidSequenceOnce) {
  struct Case {
    std::string name, bytes, expected;
  };
  // The longest prefix that could still begin a valid sequence gets one replacement. "\xE2\x80" is
  // a proper start of a three-byte sequence, so it becomes one R. C0 and F5 can never lead, so
  // each byte stands alone. After E0, ED and F4 the second byte is restricted, so E0 80 AF breaks
  // at E0 and gives three R.
  const Case cases[] = {
      {"ascii", "plain", "plain"},
      {"valid mixed", "\xC3\xA9\xE2\x80\x99\xF0\x9F\x99\x8F", "\xC3\xA9\xE2\x80\x99\xF0\x9F\x99\x8F"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"two continuations", "\x80\x80", R + R},
      {"truncated three-byte", "\xE2\x80", R},
      {"truncated then ascii", "\xE2\x80z", R + "z"},
      {"truncated four-byte", "\xF0\x9F\x99", R},
      {"overlong", "\xC0\xAF", R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80", R + R},
      {"FF", "\xFF", R},
      {"latin-1 word", "caf\xE9", "caf" + R},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::lossy(c.bytes), c.expected) << c.name;
    // A string is valid exactly when lossy decoding leaves it unchanged.
    EXPECT_EQ(text::valid_utf8(c.bytes), c.bytes == c.expected) << c.name;
    // Whatever the input, the decoded result is valid UTF-8.
    EXPECT_TRUE(text::valid_utf8(text::lossy(c.bytes))) << c.name;
  }
  // path_text decodes a path's bytes the same way, so each lone E9 becomes one replacement.
  EXPECT_EQ(text::path_text(std::filesystem::path("/v/\xE9t\xE9.mp4")), "/v/" + R + "t" + R + ".mp4");
}

TEST(Trim, DropsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  // U+0085, U+2028 and U+3000 count as white space; U+200B and invalid bytes do not.
  const Case cases[] = {
      {"  name  ", "name"},
      {"\t\n\r\v\fname\n", "name"},
      {"\u00A0\u2003Sunday Service\u3000\u2028", "Sunday Service"},
      {"\u0085x\u202F", "x"},
      {"inner  space", "inner  space"},
      {"\u200Bzero-width\u200B", "\u200Bzero-width\u200B"},  // not white space
      {"   ", ""},
      {"", ""},
      {"\xFF x \xFF", "\xFF x \xFF"},  // invalid bytes are not white space
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
  // The optional form: none for absent or blank text, the trimmed text otherwise.
  EXPECT_EQ(text::trimmed(std::nullopt), std::nullopt);
  // Input made only of white space, NBSP included, trims to nothing and gives no value.
  EXPECT_EQ(text::trimmed(std::string(" \u00A0\t")), std::nullopt);
  EXPECT_EQ(text::trimmed(std::string("\u2003 Homilux exports \n")), std::optional<std::string>("Homilux exports"));
}

TEST(Alphanumeric, LettersAndNumbersOfAnyScript) {
  struct Case {
    char32_t c;
    bool expected;
  };
  // Letter numbers such as Ⅷ and other numbers such as ½ count as well as letters and digits;
  // punctuation, symbols and spaces do not.
  const Case cases[] = {
      {U'a', true},  {U'Z', true},  {U'7', true},      {U'\u00E9', true}, {U'\u03A9', true},   // é, Ω
      {U'\u05D0', true}, {U'\u0663', true}, {U'\u2167', true}, {U'\u00BD', true},           // א, ٣, Ⅷ, ½
      {U'-', false}, {U'.', false}, {U'\u2014', false}, {U' ', false}, {U'\u00A0', false},  // —
      {U'[', false}, {U'\u266A', false},                                                // ♪
  };
  for (const auto& c : cases) EXPECT_EQ(text::is_alphanumeric(c.c), c.expected) << static_cast<std::uint32_t>(c.c);
}

TEST(SplitWhitespace, DropsEmptyPieces) {
  using V = std::vector<std::string_view>;
  // Splitting uses the same Unicode white space as trim, and a run of it (two EM SPACEs) yields no
  // empty piece.
  EXPECT_EQ(text::split_whitespace("  a \u00A0b\u2003\u2003c  "), (V{"a", "b", "c"}));
  EXPECT_EQ(text::split_whitespace(" \t "), V{});
  EXPECT_EQ(text::split_whitespace("one"), V{"one"});
}

TEST(CodePoints, RoundTrip) {
  // The cases cover one- to four-byte encodings up to the highest code point; reading back must
  // stop exactly at the string's end.
  for (char32_t c : {U'a', U'\u00E9', U'\u2019', U'\U0001F64F', U'\U0010FFFF'}) {
    std::string s;
    text::append_utf8(s, c);
    std::size_t i = 0;
    EXPECT_EQ(text::next_code_point(s, i), c);
    EXPECT_EQ(i, s.size());
  }
}

}  // namespace
}  // namespace hx
