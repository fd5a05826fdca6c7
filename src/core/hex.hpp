#pragma once
// Hexadecimal text of bytes: written in lower case, read in either case.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane {

// 0-15 for a hexadecimal digit of either case, -1 for any other character.
int hex_digit_value(char c);

std::string hex_encode(std::span<const std::uint8_t> bytes);

// Errors: "Odd number of digits", "Invalid character '<c>' at position <n>" (a byte that is
// not printable ASCII is shown as \x.. instead).
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace corvane
