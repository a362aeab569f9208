// Base64 and SHA-256.
#include "util/codec.h"

#include <openssl/sha.h>
#include <sodium.h>

namespace hx::codec {

std::string base64_encode(std::string_view bytes) {
  // The encoded length counts a terminating NUL that sodium writes into the buffer.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  // Each 4 characters decode to at most 3 bytes; the extra 3 are slack for a last, shorter group.
  // For example, "QUJD" gets a 6-byte buffer and decodes to 3 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // sodium stops at the first character it cannot use, so requiring `end` at the text's end
  // rejects trailing bytes.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("Invalid Base64 data");
  out.resize(len);
  return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

// The high nibble comes first, so the byte 0xa5 becomes "a5"; `bytes` must hold at least n bytes.
std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace hx::codec
