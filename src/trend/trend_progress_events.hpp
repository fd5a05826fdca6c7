#pragma once
// The progress events of long trend jobs: "trend-server-export-progress" for exports and
// "trend-server-import-progress" for imports, each carrying {stage, completed, total,
// percent}. A job reports at each stage change and otherwise only when the whole percent
// changes (`ProgressThrottle`). Delivery failures are dropped: progress never fails a job.
// Any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/events.hpp"

namespace corvane::trend {

inline constexpr std::string_view k_export_progress_event = "trend-server-export-progress";
inline constexpr std::string_view k_import_progress_event = "trend-server-import-progress";

void emit_trend_progress(host::Events& events, std::string_view stage, std::uint64_t completed,
                         std::uint64_t total);
void emit_trend_import_progress(host::Events& events, std::string_view stage,
                                std::uint64_t completed, std::uint64_t total);

// Whether the job should report (completed, total) now: true when the whole percent
// differs from the last one reported, which it then becomes. A total of 0 never reports.
// `last` starts at 0, as if 0 % had been reported.
bool percent_if_changed(std::optional<std::uint8_t>& last, std::uint64_t completed,
                        std::uint64_t total);

}  // namespace corvane::trend
