#pragma once
// Base64 (RFC 4648, standard alphabet, padding required) and SHA-256.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace hx::codec {

std::string base64_encode(std::string_view bytes);
// Strict: standard alphabet, padding exactly as RFC 4648 requires, no white space.
Result<std::string> base64_decode(std::string_view text);

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string hex(const std::uint8_t* bytes, std::size_t n);

}  // namespace hx::codec
