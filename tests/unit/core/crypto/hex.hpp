/*
 * Turns hex text into Bytes and back, so that tests can compare binary results as readable
 * strings. A round trip gives the same text only for lowercase digits without white space: parsing
 * accepts capitals and spaces, output has neither.
 */
#pragma once
// Hex texts for test vectors as the RFCs print them (white space between digits is
// ignored).

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/crypto/bytes.hpp"

namespace corvane::crypto::test {

inline Bytes hex(std::string_view text) {
  Bytes out;
  // The first digit of a pair, or -1 while none is pending. "4f" stores 4, then pushes 4 * 16 + 15
  // = 79.
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (v < 0) throw std::invalid_argument("bad hex digit in test vector");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex length in test vector");
  return out;
}

inline std::string to_hex(ByteView bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline Bytes repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

}  // namespace corvane::crypto::test
