/*
 * Moves history imports through their states in the slot table of HistoryState, where the slot of
 * a device and kind holds the running import, the last completed database and one status record.
 * An import enters its slot at begin, gathers progress per day, and leaves it by completing or
 * failing; only completion replaces the database that readers are handed. Code still holding a
 * superseded or failed import learns of it from the import's cancel flag. Where locks nest, the
 * cancel table comes first, then the workspace or the slots, and the latest device last.
 */
#include "history/import_lifecycle.hpp"

#include <chrono>
#include <mutex>

#include "core/logging.hpp"
#include "core/uuid.hpp"
#include "history/history_rules.hpp"
#include "records/record.hpp"
#include "records/text_trim.hpp"

namespace corvane::history {
namespace {

SlotKey slot_key(const ActiveImport& import) {
  return {import.database->device_id(), import.database->kind()};
}

// Compares the generations of the databases and not the request IDs, which come from the caller
// and could repeat. A slot whose import has ended has no active one, so nothing is current there.
bool is_current(const HistorySlot& slot, const ActiveImport& import) {
  return slot.active && slot.active->database->generation() == import.database->generation();
}

void forget_old_cancels(HistoryState& state) {
  const auto now = state.clock().now();
  auto& cancels = state.canceled_imports.value;
  // The age is cut down to whole seconds before the comparison. With a memory of 300 s, an entry
  // aged 300.9 s counts as 300 and stays; it goes once its age reaches 301 s.
  std::erase_if(cancels, [&](const auto& entry) {
    return std::chrono::floor<std::chrono::seconds>(now - entry.second) > k_cancel_memory;
  });
}

// The slot of a running import for record and complete, or why there is none.
Result<HistorySlot*> current_slot(HistoryState& state, const ActiveImport& import) {
  // The caller must hold the slots lock and keep it while using the returned pointer, which points
  // into the table. An import that already completed or failed gets the superseded error too, so
  // completing twice fails the second time.
  const auto it = state.slots.value.find(slot_key(import));
  if (it == state.slots.value.end()) return Err(std::string("History request no longer exists"));
  if (!is_current(it->second, import)) return Err(std::string("History request superseded"));
  return &it->second;
}

}  // namespace

Result<std::shared_ptr<ActiveImport>> begin_history_import(HistoryState& state,
                                                           const std::filesystem::path& data_dir,
                                                           const BeginImport& request) {
  if (request.kind != "alarm" && request.kind != "audit")
    return Err(std::string("Unknown history kind"));
  // Trimming serves only this check: the IDs are stored and compared as given, so " u1" passes and
  // gets a different slot from "u1".
  if (records::trim_white_space(request.device_id).empty() ||
      records::trim_white_space(request.request_id).empty())
    return Err(std::string("History device and request ID are required"));

  // Held until the new import is in its slot. A cancel of the same request therefore either was
  // recorded earlier and is found below, or waits and then finds the import active. With a shorter
  // lock, a cancel could fall between the two and miss the import.
  std::lock_guard cancels(state.canceled_imports.mutex);
  forget_old_cancels(state);
  if (state.canceled_imports.value.contains({request.device_id, request.kind, request.request_id}))
    return Err(std::string("History import canceled before it started"));

  std::shared_ptr<HistoryWorkspace> workspace;
  {
    std::lock_guard lock(state.workspace.mutex);
    auto& current = state.workspace.value;
    // The first import fixes the workspace for later ones. Paths are compared by their text after
    // normalising, without asking the file system: "/data/./h" matches "/data/h", but a symbolic
    // link to the same directory does not match.
    if (!current) {
      current = HistoryWorkspace::create(data_dir);
    } else if (current->root().lexically_normal() != data_dir.lexically_normal()) {
      return Err(std::string("History workspace location changed during this session"));
    }
    workspace = current;
  }

  auto import = std::make_shared<ActiveImport>();
  import->request_id = request.request_id;
  import->database = std::make_shared<HistoryDatabase>(request.device_id, request.kind,
                                                       new_uuid_v4(), std::move(workspace));

  std::lock_guard slots(state.slots.mutex);
  HistorySlot& slot = state.slots.value[{request.device_id, request.kind}];
  // Raised under the slots lock, before the slot is handed over, so the older import cannot
  // complete once this function has the lock.
  if (slot.active) slot.active->cancel->store(true);  // superseded
  records::HistoryLoadState status;
  status.device_id = request.device_id;
  status.kind = request.kind;
  status.request_id = request.request_id;
  // While the load runs, the status keeps the generation and row count of what was there before,
  // because readers still get the old completed database. The row count has to be read from the
  // old status before the new one replaces it below.
  if (slot.complete) status.generation = slot.complete->generation();
  status.loading = true;
  status.stale = slot.complete != nullptr;
  status.incomplete = true;
  status.total_days = request.total_days;
  status.logical_rows = slot.status.logical_rows;
  status.source = request.source;
  slot.status = std::move(status);
  slot.active = import;
  return import;
}

Status record_history_day(HistoryState& state, const ActiveImport& import,
                          std::uint64_t completed_days, std::uint64_t physical_rows,
                          std::optional<std::uint64_t> total_days) {
  if (auto canceled = import_canceled_error(*import.cancel); !canceled) return canceled;
  std::lock_guard slots(state.slots.mutex);
  // The deltas are added under the same lock as the check, so a superseded import cannot add its
  // days to the status of its successor.
  auto slot = current_slot(state, import);
  if (!slot) return Err(slot.error());
  auto& status = (*slot)->status;
  status.completed_days += completed_days;
  status.physical_rows += physical_rows;
  if (total_days) status.total_days = *total_days;
  return {};
}

Result<records::HistoryLoadState> complete_history_import(HistoryState& state,
                                                          const ActiveImport& import,
                                                          std::int64_t logical_rows) {
  if (auto canceled = import_canceled_error(*import.cancel); !canceled)
    return Err(canceled.error());
  std::lock_guard slots(state.slots.mutex);
  auto found = current_slot(state, import);
  if (!found) return Err(found.error());
  // Checked again because fail_history_import raises the flag before it waits for the slots lock,
  // so it may have been set since the first check. If it is raised after this point, the import is
  // published and the failing call finds it no longer current.
  if (auto canceled = import_canceled_error(*import.cancel); !canceled)
    return Err(canceled.error());
  HistorySlot& slot = **found;
  // Readers that already hold the previous database keep it through their shared pointer; only
  // later calls of history_read_handle get the new one.
  slot.complete = import.database;
  slot.active = nullptr;
  slot.status.generation = import.database->generation();
  slot.status.logical_rows = logical_rows;
  slot.status.loading = false;
  slot.status.stale = false;
  slot.status.incomplete = false;
  slot.status.error = std::nullopt;
  {
    std::lock_guard latest(state.latest_device.mutex);
    state.latest_device.value = import.database->device_id();
  }
  return slot.status;
}

Result<records::HistoryLoadState> complete_partial_history_import(HistoryState& state,
                                                                  const ActiveImport& import,
                                                                  std::int64_t logical_rows,
                                                                  const std::string& message) {
  // Any completed history blocks a partial one, including an earlier partial import, since that is
  // published as complete as well. The refusal leaves the slot untouched with the import still
  // active, so ending it is left to the caller.
  if (history_read_handle(state, import.database->device_id(), import.database->kind(),
                          std::nullopt))
    return Err(message);
  auto completed = complete_history_import(state, import, logical_rows);
  if (!completed) return completed;
  std::lock_guard slots(state.slots.mutex);
  const auto it = state.slots.value.find(slot_key(import));
  if (it == state.slots.value.end() ||
      it->second.status.generation != import.database->generation())
    return completed;
  // The import was first published as a full one, which cleared these two fields. They are set
  // again here, so the rows are readable while the status still says that days are lacking.
  it->second.status.incomplete = true;
  it->second.status.error = message;
  return it->second.status;
}

Status fail_history_import(HistoryState& state, const ActiveImport& import,
                           const std::string& error) {
  // The start of the text decides the log level: cancels and superseded requests are ordinary ends
  // and go to debug. Rewording those messages elsewhere would turn them into warnings.
  if (error.starts_with("History import canceled") ||
      error.starts_with("History request superseded")) {
    log::debug(k_history_target, "[HISTORY] Import failed kind={}: {}", import.database->kind(),
               error);
  } else {
    log::warn(k_history_target, "[HISTORY] Import failed kind={}: {}", import.database->kind(),
              error);
  }
  import.cancel->store(true);
  std::lock_guard slots(state.slots.mutex);
  const auto it = state.slots.value.find(slot_key(import));
  // The flag is already raised, but the status and slot may now belong to a newer import or to the
  // completed result, so they are left alone and the call still succeeds.
  if (it == state.slots.value.end() || !is_current(it->second, import)) return {};
  HistorySlot& slot = it->second;
  slot.status.loading = false;
  slot.status.stale = slot.complete != nullptr;
  slot.status.incomplete = true;
  slot.status.error = error;
  slot.active = nullptr;
  return {};
}

Result<std::shared_ptr<ActiveImport>> cancel_history_import(HistoryState& state,
                                                            const std::string& device_id,
                                                            const std::string& kind,
                                                            const std::string& request_id,
                                                            const std::string& error) {
  std::lock_guard cancels(state.canceled_imports.mutex);
  forget_old_cancels(state);
  // Recorded whether or not the import runs, so a begin that arrives later with this request ID is
  // refused. Canceling again renews the time.
  state.canceled_imports.value[{device_id, kind, request_id}] = state.clock().now();
  // A shared pointer of its own, because failing the import clears the slot's pointer while the
  // import is still in use. The inner block gives up the slots lock first, since
  // fail_history_import takes it itself.
  std::shared_ptr<ActiveImport> running;
  {
    std::lock_guard slots(state.slots.mutex);
    const auto it = state.slots.value.find({device_id, kind});
    if (it != state.slots.value.end() && it->second.active &&
        it->second.active->request_id == request_id)
      running = it->second.active;
  }
  if (!running) return std::shared_ptr<ActiveImport>();
  if (auto failed = fail_history_import(state, *running, error); !failed)
    return Err(failed.error());
  return running;
}

Result<std::shared_ptr<ActiveImport>> find_active_import(HistoryState& state,
                                                         const std::string& device_id,
                                                         const std::string& kind,
                                                         const std::string& request_id) {
  std::lock_guard slots(state.slots.mutex);
  const auto it = state.slots.value.find({device_id, kind});
  // The request ID must match as well, so a caller with an older request does not get the import
  // that replaced it.
  if (it == state.slots.value.end() || !it->second.active ||
      it->second.active->request_id != request_id)
    return Err(std::string("History request was canceled or superseded"));
  return it->second.active;
}

Result<std::shared_ptr<HistoryDatabase>> history_read_handle(
    HistoryState& state, const std::string& device_id, const std::string& kind,
    const std::optional<std::string>& generation) {
  std::shared_ptr<HistoryDatabase> complete;
  {
    std::lock_guard slots(state.slots.mutex);
    const auto it = state.slots.value.find({device_id, kind});
    if (it != state.slots.value.end()) complete = it->second.complete;
  }
  // A slot exists from the first begin on, but has no database until an import completes, so a
  // first load still running ends here too. Without a generation, whichever database is current is
  // accepted.
  if (!complete) return Err(std::string("No complete history is available for this device"));
  if (generation && *generation != complete->generation())
    return Err(std::string("History generation changed; reload the page"));
  return complete;
}

Result<std::vector<records::HistoryLoadState>> collect_history_status(
    HistoryState& state, const std::optional<std::string>& device_id,
    const std::optional<std::string>& kind) {
  std::vector<records::HistoryLoadState> statuses;
  std::lock_guard slots(state.slots.mutex);
  // Statuses are copied under the lock, so the result is a snapshot. No match gives an empty list,
  // not an error.
  for (const auto& [key, slot] : state.slots.value) {
    if (device_id && key.first != *device_id) continue;
    if (kind && key.second != *kind) continue;
    statuses.push_back(slot.status);
  }
  return statuses;
}

void emit_history_progress(HistoryState& state, host::Events& events, const ActiveImport& import) {
  // With both filters given at most one slot matches, so the last status is the only one. It is
  // the slot's status: for a superseded import, the event carries the newer import's progress. The
  // slots lock is free again before the event is sent.
  auto statuses =
      collect_history_status(state, import.database->device_id(), import.database->kind());
  if (!statuses) {
    log::error(k_history_commands_target, "Unable to read history progress: {}", statuses.error());
    return;
  }
  if (statuses->empty()) return;
  if (auto sent = events.emit("device-history-progress", records::to_value(statuses->back()));
      !sent)
    log::warn(k_history_commands_target, "Unable to deliver history progress: {}", sent.error());
}

}  // namespace corvane::history
