#pragma once
// What the native area's CSV exports share: the text of a canceled export and the progress
// report, which a caller may leave unset.

#include <cstdint>
#include <string>
#include <utility>

#include "native/export_canceled.hpp"
#include "records/trend/trend_progress.hpp"
#include "trend/log_csv_writers.hpp"

namespace corvane::native {

inline void report_progress(const trend::LogCsvProgress& progress, std::string stage,
                            std::uint64_t completed, std::uint64_t total) {
  if (progress) progress(records::make_trend_progress(std::move(stage), completed, total));
}

}  // namespace corvane::native
