/*
 * Picks the first unit, from seconds down, that a nanosecond count reaches and writes the
 * remainder as a decimal fraction; a start time is first turned into such a count.
 */
#include "trend/duration_text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace corvane::trend {

std::string duration_text(std::chrono::nanoseconds elapsed) {
  const std::int64_t ns = elapsed.count() < 0 ? 0 : elapsed.count();
  struct Unit {
    std::int64_t size;
    int digits;
    const char* name;
  };
  static constexpr Unit k_units[] = {
      {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}, {1, 0, "ns"}};
  for (const Unit& unit : k_units) {
    if (ns < unit.size && unit.size != 1) continue;
    std::string text = std::to_string(ns / unit.size);
    if (unit.digits > 0 && ns % unit.size != 0) {
      // Padding to the unit's digits keeps leading zeros: 1,050,000 ns is 1 ms with 50,000 left,
      // so "050000" is trimmed to "05" and gives 1.05ms.
      std::string fraction = fmt::format("{:0{}}", ns % unit.size, unit.digits);
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      text += "." + fraction;
    }
    return text + unit.name;
  }
  return "0ns";
}

std::string elapsed_text(std::chrono::steady_clock::time_point start) {
  return duration_text(std::chrono::steady_clock::now() - start);
}

}  // namespace corvane::trend
