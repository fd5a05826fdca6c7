/*
 * Implements the shared state of the broker sessions and the small helpers that read saved groups.
 * Loading goes through one optional loader; callers then pick how a failed load is treated, as an
 * error, as empty groups, or as empty groups with a warning. Stopping is split in two: session
 * tasks are aborted and awaited on the sessions' clock, while the shutdown task is joined by a
 * blocking thread.
 */
#include "sessions/mqtt_sessions.hpp"

#include <cstdio>

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace corvane::sessions {

bool SystemTopicSet::add(const std::string& topic) {
  std::lock_guard lock(mutex_);
  // Membership is tested before the limit, so a topic already held still answers true when the set
  // is at 500.
  if (topics_.contains(topic)) return true;
  if (topics_.size() >= k_limit) return false;
  topics_.insert(topic);
  return true;
}

std::vector<std::string> SystemTopicSet::topics() const {
  std::lock_guard lock(mutex_);
  return {topics_.begin(), topics_.end()};
}

bool SystemTopicSet::contains(const std::string& topic) const {
  std::lock_guard lock(mutex_);
  return topics_.contains(topic);
}

// `options.connections` and `options.events` must both be set, as they are dereferenced here. The
// connections pointer is moved into its member first, so the later initializers read the member
// and not the emptied option.
MqttSessions::MqttSessions(Options options)
    : connections_(std::move(options.connections)),
      events_(*options.events),
      executor_(options.executor),
      network_executor_(options.network_executor ? options.network_executor : options.executor),
      load_groups_(std::move(options.load_groups)),
      batching_(*connections_, events_, connections_->clock(), executor_, options.batch_timings),
      tolerance_(connections_->clock()),
      connection_tasks_(connections_->clock()) {
  connections_->values.attach(&events_, executor_);
}

boost::asio::awaitable<GroupsLoad> MqttSessions::load_groups_checked() {
  if (!load_groups_) co_return std::make_shared<const records::SavedGroups>();
  co_return co_await load_groups_();
}

boost::asio::awaitable<SharedSavedGroups> MqttSessions::load_groups() {
  GroupsLoad loaded = co_await load_groups_checked();
  // The error is dropped here, so a caller cannot tell a failed load from a file without groups;
  // `load_groups_checked` keeps the difference.
  if (loaded) co_return std::move(*loaded);
  co_return std::make_shared<const records::SavedGroups>();
}

SharedSavedGroups parse_groups_or_empty(const GroupsLoad& loaded, std::string_view context) {
  if (loaded) return *loaded;
  if (loaded.error().unreadable_text) {
    std::fprintf(stderr,
                 "[WARNING] Failed to parse groups data (%.*s): %s. Using empty default — "
                 "possible data corruption!\n",
                 static_cast<int>(context.size()), context.data(), loaded.error().text.c_str());
  }
  return std::make_shared<const records::SavedGroups>();
}

Result<SharedSavedGroups> groups_or_load_error(GroupsLoad loaded) {
  if (loaded) return std::move(*loaded);
  if (loaded.error().unreadable_text) return std::make_shared<const records::SavedGroups>();
  return Err(std::move(loaded.error().text));
}

boost::asio::awaitable<bool> MqttSessions::stop_session_tasks(Clock::Duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  connection_tasks_.abort_all();
  // Whichever side finishes first cancels the other; index 0 means the tasks ended before the
  // limit.
  auto first = co_await (tables_.tasks.stop() || clock().sleep_for(limit));
  co_return first.index() == 0;
}

void MqttSessions::set_shutdown_task(Task<void> task) {
  std::lock_guard lock(shutdown_mutex_);
  shutdown_task_ = std::move(task);
}

bool MqttSessions::wait_for_shutdown(std::chrono::steady_clock::duration limit) {
  Task<void> task;
  {
    std::lock_guard lock(shutdown_mutex_);
    // The handle is copied under the lock and joined outside it, so a long wait does not block
    // `set_shutdown_task`.
    task = shutdown_task_;
  }
  return !task.valid() || task.join_for(limit);
}

std::vector<std::string> sibling_ids(const records::SavedGroups& groups,
                                     const records::Device& device) {
  std::vector<std::string> ids;
  for (const records::Device* other : groups.devices_at(device.ip_address)) {
    if (other->id != device.id) ids.push_back(other->id);
  }
  return ids;
}

std::vector<std::string> ids_at(const records::SavedGroups& groups, std::string_view address) {
  std::vector<std::string> ids;
  for (const records::Device* device : groups.devices_at(address)) ids.push_back(device->id);
  return ids;
}

}  // namespace corvane::sessions
