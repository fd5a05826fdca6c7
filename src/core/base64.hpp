#pragma once
// Base64 with the standard alphabet of RFC 4648 (A-Z a-z 0-9 + /), decoded strictly: no
// white space, no missing or superfluous "=" padding, no non-zero bits after the last
// byte. Whatever is accepted encodes back to exactly the same text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane {

// With "=" padding to a multiple of four characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Without padding: 4·n/3 characters rounded up.
std::string base64_encode_unpadded(std::span<const std::uint8_t> bytes);

// The padded form written at `out`, which has room for base64_encoded_size(bytes.size())
// characters; returns the end. Pieces of a multiple of three bytes, written one after
// another, give the encoding of the whole.
std::size_t base64_encoded_size(std::size_t bytes);
char* base64_encode_into(std::span<const std::uint8_t> bytes, char* out);

// Padding required. Errors: "Invalid symbol <byte>, offset <n>.", "Invalid input length.",
// "Invalid padding.", "Invalid last symbol <byte>, offset <n>." (non-zero trailing bits).
// Nothing is decoded before the whole text has been checked, so a failure holds no bytes.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// Padding refused ("=" is an invalid symbol); otherwise as base64_decode.
Result<std::vector<std::uint8_t>> base64_decode_unpadded(std::string_view text);

}  // namespace corvane
