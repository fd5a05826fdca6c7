#pragma once
// Durations in the short form of the "[TrendLogs]" diagnostic lines: the largest unit of
// s, ms, µs and ns that the duration reaches, with the fraction's trailing zeros removed
// (2.503s, 850ms, 12.5µs, 0ns).

#include <chrono>
#include <string>

namespace corvane::trend {

std::string duration_text(std::chrono::nanoseconds elapsed);

// The time since `start` on the steady clock, as above.
std::string elapsed_text(std::chrono::steady_clock::time_point start);

}  // namespace corvane::trend
