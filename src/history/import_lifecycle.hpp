#pragma once
// The lifecycle of history loads: one running import per device and kind, a newer request
// superseding an older one at once, the completed history readable until a newer import
// completes, one status record per device and kind, and cancels remembered for 300 s.
// Every operation locks the state's tables only for in-memory steps.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "history/history_state.hpp"
#include "host/events.hpp"
#include "records/history/history_page.hpp"

namespace corvane::history {

inline constexpr std::string_view k_history_commands_target =
    "app_lib::trend_logs::history_commands";

struct BeginImport {
  std::string device_id;
  std::string kind;  // "alarm" or "audit"
  std::string request_id;
  std::uint64_t total_days = 0;
  std::string source;  // "server" or "mqtt"
};

// Starts a load: supersedes the running one of the device and kind, makes the import's
// database record (no file yet) and puts the new status in place.
Result<std::shared_ptr<ActiveImport>> begin_history_import(HistoryState& state,
                                                           const std::filesystem::path& data_dir,
                                                           const BeginImport& request);

// Adds the deltas to the import's counters and, when given, sets its total days.
Status record_history_day(HistoryState& state, const ActiveImport& import,
                          std::uint64_t completed_days, std::uint64_t physical_rows,
                          std::optional<std::uint64_t> total_days = std::nullopt);

// Publishes the import as the completed history of its device and kind.
Result<records::HistoryLoadState> complete_history_import(HistoryState& state,
                                                          const ActiveImport& import,
                                                          std::int64_t logical_rows);

// Publishes an import that lacks days, only where no completed history exists; else fails
// with `message`.
Result<records::HistoryLoadState> complete_partial_history_import(HistoryState& state,
                                                                  const ActiveImport& import,
                                                                  std::int64_t logical_rows,
                                                                  const std::string& message);

// Ends an import without publishing it; a superseded import changes nothing.
Status fail_history_import(HistoryState& state, const ActiveImport& import,
                           const std::string& error);

// Records the cancel and fails the matching running import, which it answers.
Result<std::shared_ptr<ActiveImport>> cancel_history_import(HistoryState& state,
                                                            const std::string& device_id,
                                                            const std::string& kind,
                                                            const std::string& request_id,
                                                            const std::string& error);

Result<std::shared_ptr<ActiveImport>> find_active_import(HistoryState& state,
                                                         const std::string& device_id,
                                                         const std::string& kind,
                                                         const std::string& request_id);

// The completed history of the device and kind, refused when `generation` names another.
Result<std::shared_ptr<HistoryDatabase>> history_read_handle(
    HistoryState& state, const std::string& device_id, const std::string& kind,
    const std::optional<std::string>& generation);

// Copies of the statuses, filtered by each argument given.
Result<std::vector<records::HistoryLoadState>> collect_history_status(
    HistoryState& state, const std::optional<std::string>& device_id,
    const std::optional<std::string>& kind);

// Sends "device-history-progress" with the current status of the import's device and
// kind; failures are only logged.
void emit_history_progress(HistoryState& state, host::Events& events, const ActiveImport& import);

}  // namespace corvane::history
