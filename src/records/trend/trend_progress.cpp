/*
 * Turns a pair of counts into progress payloads, one with a whole percent and one with a
 * fractional percent.
 */
#include "records/trend/trend_progress.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::records {

std::uint8_t trend_progress_percent(std::uint64_t completed, std::uint64_t total) {
  if (total == 0) return 0;
  // 1 of 8 is 12.5 and becomes 13. 3 of 2 is 150 and is clamped to 100 before the cast, which
  // would be undefined for values beyond uint8_t.
  const double share = static_cast<double>(completed) / static_cast<double>(total) * 100.0;
  // std::round rounds halves away from zero.
  return static_cast<std::uint8_t>(std::clamp(std::round(share), 0.0, 100.0));
}

TrendProgress make_trend_progress(std::string stage, std::uint64_t completed, std::uint64_t total) {
  return TrendProgress{std::move(stage), completed, total,
                       trend_progress_percent(completed, total)};
}

nlohmann::json history_csv_progress(std::string_view stage, std::uint64_t completed,
                                    std::uint64_t total) {
  // Converting before multiplying keeps large counts from wrapping in 64-bit arithmetic. This
  // percent is not clamped: 3 of 2 gives 150.
  const double percent =
      total == 0 ? 0.0 : static_cast<double>(completed) * 100.0 / static_cast<double>(total);
  return nlohmann::json{
      {"stage", stage}, {"completed", completed}, {"total", total}, {"percent", percent}};
}

}  // namespace corvane::records
