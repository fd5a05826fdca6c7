#pragma once
// The payload of the progress events of long imports and exports.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/record.hpp"

namespace corvane::records {

struct TrendProgress {
  std::string stage;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  std::uint8_t percent = 0;
};

inline auto describe_record(std::type_identity<TrendProgress>) {
  using R = TrendProgress;
  return record<R>("TrendProgress", field("stage", &R::stage), field("completed", &R::completed),
                   field("total", &R::total), field("percent", &R::percent));
}

// Share of `completed` in `total` in whole percent, halves away from zero, clamped to
// 0..100; 0 when total is 0.
std::uint8_t trend_progress_percent(std::uint64_t completed, std::uint64_t total);

// A payload with its percent derived from the two counts.
TrendProgress make_trend_progress(std::string stage, std::uint64_t completed, std::uint64_t total);

// The history CSV export's progress object: the same four keys as a free JSON value,
// with an unrounded floating percent (completed * 100 / total, 0 when total is 0).
nlohmann::json history_csv_progress(std::string_view stage, std::uint64_t completed,
                                    std::uint64_t total);

}  // namespace corvane::records
