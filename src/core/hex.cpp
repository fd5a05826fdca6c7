/*
 * Converts bytes to hexadecimal text and back, high digit first, with a full check of the text
 * before any byte is decoded.
 */
#include "core/hex.hpp"

#include <fmt/format.h>

namespace corvane {
namespace {

std::string shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string(1, c);
  return fmt::format("\\x{:02x}", byte);
}

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  // Characters are checked before the length, so "abz" reports 'z' at position 2, not an odd
  // number of digits. The decoding loop can then rely on valid pairs.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (hex_digit_value(text[i]) < 0)
      return Err(fmt::format("Invalid character '{}' at position {}", shown(text[i]), i));
  if (text.size() % 2 != 0) return Err("Odd number of digits");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  // For "3F" the pair gives 3 << 4 | 15, which is 63.
  for (std::size_t i = 0; i < text.size(); i += 2)
    out.push_back(
        static_cast<std::uint8_t>(hex_digit_value(text[i]) << 4 | hex_digit_value(text[i + 1])));
  return out;
}

}  // namespace corvane
