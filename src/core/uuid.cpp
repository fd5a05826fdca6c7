/*
 * Creates, reads and writes UUIDs as 16 bytes in text order, so parsing and printing need no byte
 * swapping.
 */
#include "core/uuid.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "core/hex.hpp"

namespace corvane {
namespace {

constexpr bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random_v4() {
  Bytes bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("the random source failed to produce a UUID");
  // Overwrites the version and variant bits and keeps the other random bits: 0xff becomes 0x4f in
  // byte 6 and 0xbf in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return Uuid(bytes);
}

Result<Uuid> Uuid::parse(std::string_view text) {
  constexpr std::size_t k_length = 36;
  if (text.size() != k_length)
    return Err(fmt::format("invalid UUID length {}, expected 36 characters", text.size()));
  // Must start at zero, because the digits are merged in with OR.
  Bytes bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < k_length; ++i) {
    const char c = text[i];
    const int value = is_hyphen_position(i) ? (c == '-' ? 0 : -1) : hex_digit_value(c);
    if (value < 0) return Err(fmt::format("invalid UUID character at position {}", i));
    if (is_hyphen_position(i)) continue;
    // `nibble` counts digits without hyphens, so even ones fill the high half of a byte: "4f"
    // gives 0x40, then 0x4f.
    bytes[nibble / 2] |= static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : value);
    ++nibble;
  }
  return Uuid(bytes);
}

std::string Uuid::to_string() const {
  const auto hex = hex_encode(bytes_);
  // Cuts the 32 digits at 8, 12, 16 and 20, which yields the five groups.
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

std::string new_uuid_v4() { return Uuid::random_v4().to_string(); }

}  // namespace corvane
