/*
 * Keeps the per-broker tables by which session tasks are supervised, each behind its own sharded
 * map. A task is registered with its owner, reports its start, refreshes its heartbeats while it
 * runs and clears its entries when it exits. Callers that want it stopped take the handle out of
 * its entry under the entry's lock, which leaves an empty handle behind, so two callers holding
 * the same entry cannot both abort it.
 */
#include "sessions/connection_tasks.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/console_lines.hpp"

namespace corvane::sessions {
namespace {

constexpr auto k_restart_pending_expiry = std::chrono::seconds(60);

}  // namespace

void ConnectionTaskRegistry::register_connection_task(const std::string& key, Task<void> task,
                                                      std::shared_ptr<const void> owner) {
  // Filled before it is inserted, so no other thread can find the entry without its task or owner.
  auto entry = std::make_shared<ConnectionTaskEntry>();
  entry->handle = std::move(task);
  entry->owner = std::move(owner);
  (void)tasks_.insert(key, std::move(entry));
}

void ConnectionTaskRegistry::on_connection_task_started(const std::string& key) {
  (void)loop_heartbeats_.insert(key, clock_.now());
  session_heartbeats_.remove(key);
  // The start fulfils the restart that was asked for. The reconnect count is left alone, so it
  // carries over from one task to the next.
  restart_pending_.remove(key);
  say("[SUPERVISOR] Connection task started for broker {}", key);
}

void ConnectionTaskRegistry::record_session_heartbeat(const std::string& key) {
  (void)session_heartbeats_.insert(key, clock_.now());
}

void ConnectionTaskRegistry::refresh_loop_heartbeat(const std::string& key) {
  (void)loop_heartbeats_.insert(key, clock_.now());
}

void ConnectionTaskRegistry::note_client_reconnect(const std::string& key) {
  client_reconnects_.upsert(key, [](std::uint64_t& count) { ++count; });
}

void ConnectionTaskRegistry::on_connection_task_exiting(const std::string& key) {
  forget_tracking(key);
  tasks_.remove(key);
  say("[SUPERVISOR] Connection task exiting for broker {}", key);
}

bool ConnectionTaskRegistry::on_connection_task_exiting(const std::string& key,
                                                        const std::shared_ptr<const void>& owner) {
  // Decided and removed in one step, so that a task registered meanwhile keeps its entry.
  const bool newer = tasks_.with_shard(key, [&](auto& map) {
    const auto it = map.find(key);
    if (it == map.end()) return false;
    // Only an entry with a different, known owner counts as newer; one without an owner is removed
    // like the caller's own.
    if (it->second && it->second->owner && it->second->owner != owner) return true;
    map.erase(it);
    return false;
  });
  // With no entry stored, `newer` is false too: the tracking is still cleared and the answer is
  // true.
  if (!newer) forget_tracking(key);
  say("[SUPERVISOR] Connection task exiting for broker {}", key);
  return !newer;
}

void ConnectionTaskRegistry::forget_tracking(const std::string& key) {
  loop_heartbeats_.remove(key);
  session_heartbeats_.remove(key);
  restart_pending_.remove(key);
  client_reconnects_.remove(key);
}

bool ConnectionTaskRegistry::is_restart_pending(const std::string& key) {
  const auto flagged = restart_pending_.get(key);
  if (!flagged) return false;
  const Clock::TimePoint now = clock_.now();
  // A flag set after `now` was read counts as age zero instead of giving a negative age.
  const Clock::Duration age = now > *flagged ? now - *flagged : Clock::Duration::zero();
  // The limit is inclusive: flagged at 100 s, it still counts at 160 s and expires just after.
  if (age <= k_restart_pending_expiry) return true;
  say("[SUPERVISOR] Expiring stale restart-pending flag for {}", key);
  restart_pending_.remove(key);
  return false;
}

void ConnectionTaskRegistry::mark_restart_pending(const std::string& key) {
  (void)restart_pending_.insert(key, clock_.now());
}

void ConnectionTaskRegistry::clear_restart_pending(const std::string& key) {
  restart_pending_.remove(key);
}

bool ConnectionTaskRegistry::take_and_abort(const std::shared_ptr<ConnectionTaskEntry>& entry) {
  if (!entry) return false;
  Task<void> task;
  {
    std::lock_guard guard(entry->lock);
    // Whoever comes second finds an invalid handle here and answers false.
    task = std::exchange(entry->handle, Task<void>{});
  }
  if (!task.valid()) return false;
  task.abort();
  return true;
}

bool ConnectionTaskRegistry::remove_and_abort(const std::string& key) {
  auto entry = tasks_.remove(key);
  return entry && take_and_abort(*entry);
}

std::optional<Task<void>> ConnectionTaskRegistry::take_task(const std::string& key) {
  // The entry leaves the table even when its handle was already taken and the answer is empty.
  auto entry = tasks_.remove(key);
  if (!entry || !*entry) return std::nullopt;
  Task<void> task;
  {
    std::lock_guard guard((*entry)->lock);
    task = std::exchange((*entry)->handle, Task<void>{});
  }
  if (!task.valid()) return std::nullopt;
  return task;
}

void ConnectionTaskRegistry::abort_all() {
  // Walks a copy, so removing entries does not disturb the loop.
  for (auto& [key, entry] : tasks_.snapshot()) {
    tasks_.remove(key);
    (void)take_and_abort(entry);
  }
  loop_heartbeats_.clear();
  session_heartbeats_.clear();
  restart_pending_.clear();
  client_reconnects_.clear();
}

void ConnectionTaskRegistry::forget_supervision(const std::string& key) {
  forget_heartbeats(key);
  restart_pending_.remove(key);
}

void ConnectionTaskRegistry::forget_heartbeats(const std::string& key) {
  loop_heartbeats_.remove(key);
  session_heartbeats_.remove(key);
}

// Owns the task for the whole wait; if the grace runs out first, it returns although the task may
// still be running.
boost::asio::awaitable<void> abort_and_wait(Clock& clock, Task<void> task, Clock::Duration grace) {
  using namespace boost::asio::experimental::awaitable_operators;
  task.abort();
  (void)co_await (task.join() || clock.sleep_for(grace));
}

}  // namespace corvane::sessions
