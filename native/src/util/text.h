#pragma once
// UTF-8 helpers shared by every module.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx::text {

// Bytes as UTF-8 text; every invalid sequence (its longest invalid prefix) becomes U+FFFD.
std::string lossy(std::string_view bytes);
// A path's text, with invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);
// Whether the bytes are valid UTF-8.
bool valid_utf8(std::string_view bytes);

// Unicode White_Space test for one code point.
bool is_space(char32_t c);
// Whether a code point is a letter or a digit: Alphabetic, or a decimal, letter or other number.
bool is_alphanumeric(char32_t c);
// Whether a code point is a mark written with the character before it (an accent, a vowel sign,
// a virama): a non-spacing, spacing or enclosing mark.
bool is_mark(char32_t c);
// Drops Unicode white space at both ends.
std::string_view trim(std::string_view s);
// An optional text, trimmed; none when it is absent or only white space.
std::optional<std::string> trimmed(const std::optional<std::string>& s);
// Splits at runs of Unicode white space, dropping empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view s);

// Decodes one code point at s[i] (valid UTF-8 assumed; an invalid byte gives U+FFFD and
// advances one byte). Returns the code point and advances i.
char32_t next_code_point(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

}  // namespace hx::text
