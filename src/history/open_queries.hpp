#pragma once
// The registry of open history queries. The front end names each view that queries history
// by a consumer id and each query by a query id; only a consumer's newest query matters, so
// opening a newer one interrupts the older, and a cancel stops a query outright, even one
// that has not reached the back end yet (it is remembered for 300 s). A query is stopped by
// interrupting the SQLite connection it runs on.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "history/history_state.hpp"

namespace corvane::history {

struct HistoryQueryHandle {
  explicit HistoryQueryHandle(std::string id) : query_id(std::move(id)) {}

  const std::string query_id;
  std::atomic<bool> canceled{false};
  std::mutex interrupt_mutex;
  Database* connection = nullptr;  // the running query's connection, under interrupt_mutex
};

// A new handle for (consumer, query). A newer query replaces the consumer's older one,
// which is interrupted; a query canceled before it arrived gets a canceled handle that is
// not registered.
Result<std::shared_ptr<HistoryQueryHandle>> open_history_query(HistoryState& state,
                                                               const std::string& consumer_id,
                                                               const std::string& query_id);

// Removes the consumer's query when it is still this one; a newer one stays registered.
Status close_history_query(HistoryState& state, const std::string& consumer_id,
                           const std::string& query_id);

// Records the cancel and interrupts the query when it is the consumer's open one. Always
// answers true.
Result<bool> cancel_history_query(HistoryState& state, const std::string& consumer_id,
                                  const std::string& query_id);

// Marks the handle canceled, then interrupts its connection when one is attached.
void interrupt_history_query(HistoryQueryHandle& handle);

// A query's connection attached to its handle for as long as this lives, so that a cancel
// from another thread interrupts the running statement. Detaches before the connection may
// close.
class AttachedQuery {
 public:
  AttachedQuery() = default;
  AttachedQuery(const AttachedQuery&) = delete;
  AttachedQuery& operator=(const AttachedQuery&) = delete;
  ~AttachedQuery();

 private:
  friend Result<std::unique_ptr<AttachedQuery>> attach_history_query(
      const std::shared_ptr<HistoryQueryHandle>& handle, Database& connection);
  std::shared_ptr<HistoryQueryHandle> handle_;
};

// Stores the connection in the handle; fails with "History import canceled or superseded"
// when the handle is already canceled (checked under the same lock, so no cancel is lost).
// A null handle attaches nothing.
Result<std::unique_ptr<AttachedQuery>> attach_history_query(
    const std::shared_ptr<HistoryQueryHandle>& handle, Database& connection);

}  // namespace corvane::history
