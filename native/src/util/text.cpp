// UTF-8 helpers shared by every module.
#include "util/text.h"

#include <unicode/uchar.h>

namespace hx::text {

namespace {

// Length of the valid sequence at s[i], or 0 with `bad` set to the number of bytes that form
// the longest invalid prefix (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  // Returns 0 for a byte that can never start a sequence (a lone continuation byte, 0xC0, 0xC1 or
  // 0xF5 and above), with bad left at 1 so the caller skips just that byte.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // Only the second byte's range changes: E0 and F0 raise its floor to refuse overlong forms, ED
  // lowers its ceiling to refuse surrogates, and F4 lowers it to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) { need = 2; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) { need = 2; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) { need = 3; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) { need = 3; hi = 0x8F; }
  else return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of s counts the k bytes already read as one invalid prefix:
    // "\xE2\x82" at the end gives bad = 2.
    if (i + k >= s.size()) { bad = k; return 0; }
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The byte that breaks the sequence is not counted in bad, so the next call starts with it.
    if (d < l || d > h) { bad = k; return 0; }
  }
  return need + 1;
}

}  // namespace

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad;
    std::size_t n = sequence_at(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Skipping bad bytes turns a whole invalid prefix into one replacement, not one per byte.
      i += bad;
    }
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad;
    std::size_t n = sequence_at(s, i, bad);
    // Empty input leaves the loop unentered and counts as valid.
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string path_text(const std::filesystem::path& p) { return lossy(p.native()); }

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  std::size_t bad;
  std::size_t n = sequence_at(s, i, bad);
  if (!n) {
    // Unlike lossy(), only one byte is skipped, so a cut-off sequence of two bytes yields two
    // replacements.
    i += 1;
    return 0xFFFD;
  }
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  char32_t c;
  switch (n) {
    case 1: c = b(0); break;
    // For "é" (C3 A9): (0x03 << 6) | 0x29 = 0xE9.
    case 2: c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    default: c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
  i += n;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The reverse of the decode: 0xE9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_alphanumeric(char32_t c) {
  auto u = static_cast<UChar32>(c);
  // The Alphabetic property is checked first; the three number categories then add digits and
  // numerals.
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(u)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

bool is_mark(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK: return true;
    default: return false;
  }
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t j = start;
    // A copy of the index is advanced so that a non-space code point is not consumed before the
    // loop stops.
    if (!is_space(next_code_point(s, j))) break;
    start = j;
  }
  std::size_t end = start;
  std::size_t i = start;
  while (i < s.size()) {
    char32_t c = next_code_point(s, i);
    // end is the byte just after the last non-space code point: for "  ab" plus U+3000, start = 2
    // and end = 4; text that is all space leaves end = start.
    if (!is_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string_view t = trim(*s);
  // Text that is only white space trims to empty and is answered as absent.
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  // piece is the byte offset where the current word began, or npos between words.
  std::size_t i = 0, piece = std::string_view::npos;
  while (i < s.size()) {
    // The offset is taken before next_code_point moves i past the code point.
    std::size_t at = i;
    char32_t c = next_code_point(s, i);
    if (is_space(c)) {
      if (piece != std::string_view::npos) out.push_back(s.substr(piece, at - piece));
      piece = std::string_view::npos;
    } else if (piece == std::string_view::npos) {
      piece = at;
    }
  }
  if (piece != std::string_view::npos) out.push_back(s.substr(piece));
  return out;
}

}  // namespace hx::text
