/*
 * Emits the progress of trend exports and imports as host events, both through one payload
 * builder, and lets callers skip reports whose percent has not moved.
 */
#include "trend/trend_progress_events.hpp"

#include <string>

#include "records/record.hpp"
#include "records/trend/trend_progress.hpp"

namespace corvane::trend {

namespace {

// The result of the emit is dropped, so a failed event does not reach the caller.
void emit_progress(host::Events& events, std::string_view event, std::string_view stage,
                   std::uint64_t completed, std::uint64_t total) {
  auto payload = records::make_trend_progress(std::string(stage), completed, total);
  (void)events.emit(event, records::to_value(payload));
}

}  // namespace

void emit_trend_progress(host::Events& events, std::string_view stage, std::uint64_t completed,
                         std::uint64_t total) {
  emit_progress(events, k_export_progress_event, stage, completed, total);
}

void emit_trend_import_progress(host::Events& events, std::string_view stage,
                                std::uint64_t completed, std::uint64_t total) {
  emit_progress(events, k_import_progress_event, stage, completed, total);
}

// An empty `last` makes the first call with a nonzero total answer true, even at 0 percent. With
// `last` at 41, another 41 answers false; 42, or a drop to 40, is stored and answers true.
bool percent_if_changed(std::optional<std::uint8_t>& last, std::uint64_t completed,
                        std::uint64_t total) {
  // No percent exists without a total; `last` stays as it was.
  if (total == 0) return false;
  const std::uint8_t percent = records::trend_progress_percent(completed, total);
  if (last && *last == percent) return false;
  last = percent;
  return true;
}

}  // namespace corvane::trend
