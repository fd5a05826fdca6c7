#pragma once
// RFC 4122 UUIDs: random version-4 ids and the canonical 36-character text
// (8-4-4-4-12 hexadecimal digits joined by hyphens).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // 122 bits from OpenSSL's RAND_bytes, version nibble 4, variant bits 10. Throws
  // std::runtime_error if the random source fails, which leaves nothing sound to do.
  static Uuid random_v4();
  // The canonical text, hex digits in either case. Errors: "invalid UUID length <n>, expected
  // 36 characters", "invalid UUID character at position <n>".
  static Result<Uuid> parse(std::string_view text);

  // Lower case, with hyphens.
  std::string to_string() const;
  const Bytes& bytes() const { return bytes_; }
  int version() const { return bytes_[6] >> 4; }

  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

// Uuid::random_v4().to_string(): a new id as the system writes ids.
std::string new_uuid_v4();

}  // namespace corvane
