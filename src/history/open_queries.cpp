/*
 * Tracks the newest query of each consumer and lets another thread stop it. A query is opened to
 * get its handle, attached to a connection while it runs, and closed at the end; a cancel may come
 * at any point. Where locks nest, the order is canceled_queries, then open_queries, then a
 * handle's interrupt_mutex, and new code must keep it to avoid a deadlock.
 */
#include "history/open_queries.hpp"

#include "history/history_rules.hpp"

namespace corvane::history {
namespace {

// Drops the cancel records older than 299 whole seconds.
void forget_old_cancels(HistoryState& state, std::map<CanceledQueryKey, Clock::TimePoint>& table) {
  const auto now = state.clock().now();
  // Age is rounded down to whole seconds: 299.9 s counts as 299 and stays, 300.0 s is dropped.
  std::erase_if(table, [&](const auto& entry) {
    return std::chrono::floor<std::chrono::seconds>(now - entry.second) > k_cancel_memory;
  });
}

}  // namespace

Result<std::shared_ptr<HistoryQueryHandle>> open_history_query(HistoryState& state,
                                                               const std::string& consumer_id,
                                                               const std::string& query_id) {
  auto handle = std::make_shared<HistoryQueryHandle>(query_id);
  // Held until the handle is registered. Otherwise a cancel could arrive between the check and the
  // registration and stop nothing.
  std::lock_guard canceled(state.canceled_queries.mutex);
  forget_old_cancels(state, state.canceled_queries.value);
  if (state.canceled_queries.value.contains({consumer_id, query_id})) {
    interrupt_history_query(*handle);
    return handle;
  }
  std::shared_ptr<HistoryQueryHandle> older;
  {
    std::lock_guard open(state.open_queries.mutex);
    auto& slot = state.open_queries.value[consumer_id];
    // The older query is interrupted even when it has the same query id.
    older = std::exchange(slot, handle);
    if (older) interrupt_history_query(*older);
  }
  return handle;
}

Status close_history_query(HistoryState& state, const std::string& consumer_id,
                           const std::string& query_id) {
  std::lock_guard open(state.open_queries.mutex);
  auto found = state.open_queries.value.find(consumer_id);
  if (found != state.open_queries.value.end() && found->second->query_id == query_id)
    state.open_queries.value.erase(found);
  return {};
}

Result<bool> cancel_history_query(HistoryState& state, const std::string& consumer_id,
                                  const std::string& query_id) {
  std::lock_guard canceled(state.canceled_queries.mutex);
  forget_old_cancels(state, state.canceled_queries.value);
  // Recorded even if the query is open, so opening the same id again soon afterwards gives a
  // canceled handle.
  state.canceled_queries.value[{consumer_id, query_id}] = state.clock().now();
  std::lock_guard open(state.open_queries.mutex);
  auto found = state.open_queries.value.find(consumer_id);
  if (found != state.open_queries.value.end() && found->second->query_id == query_id) {
    interrupt_history_query(*found->second);
    state.open_queries.value.erase(found);
  }
  return true;
}

void interrupt_history_query(HistoryQueryHandle& handle) {
  // Set before the lock: a query that attaches afterwards finds it under the lock.
  handle.canceled.store(true);
  std::lock_guard attached(handle.interrupt_mutex);
  // Detaching needs this same lock, so the connection can't be detached during the interrupt.
  if (handle.connection != nullptr) handle.connection->interrupt();
}

AttachedQuery::~AttachedQuery() {
  if (!handle_) return;
  std::lock_guard attached(handle_->interrupt_mutex);
  handle_->connection = nullptr;
}

Result<std::unique_ptr<AttachedQuery>> attach_history_query(
    const std::shared_ptr<HistoryQueryHandle>& handle, Database& connection) {
  auto attachment = std::make_unique<AttachedQuery>();
  if (!handle) return attachment;
  std::lock_guard attached(handle->interrupt_mutex);
  if (handle->canceled.load()) return Err(std::string(k_import_canceled));
  handle->connection = &connection;
  // Set only on success, so a failed attach leaves nothing for the destructor to detach.
  attachment->handle_ = handle;
  return attachment;
}

}  // namespace corvane::history
