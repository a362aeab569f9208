#include "transcript.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "util/text.h"

namespace hx::transcript {

namespace {

bool alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

// Full lower-case mapping of one character on its own (no context, so no final sigma).
void append_lower(std::string& out, char32_t c) {
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToLower(dst, 8, src, n, "", &status);
  if (U_FAILURE(status)) {
    text::append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(dst, i, len, cp);
    text::append_utf8(out, static_cast<char32_t>(cp));
  }
}

}  // namespace

std::string normalise(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  std::size_t i = 0;
  while (i < word.size()) {
    unsigned char b = static_cast<unsigned char>(word[i]);
    if (b < 0x80) {
      ++i;
      if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == ':' || b == '\'') out += static_cast<char>(b);
      else if (b >= 'A' && b <= 'Z') out += static_cast<char>(b - 'A' + 'a');
      continue;
    }
    char32_t c = text::next_code_point(word, i);
    if (alphanumeric(c)) append_lower(out, c);
  }
  return out;
}

}  // namespace hx::transcript
