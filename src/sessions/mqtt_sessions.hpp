#pragma once
// MqttSessions: the MQTT sessions area's shared state, managed by type. It holds the
// live connections with their value cache, the update batch worker, the system topics
// every broker session subscribes, the alarm refresh's single permit, and the last
// shutdown task, the network tolerance profile, the hooks and tables of the broker
// sessions, the registry of their tasks; and it reaches the saved groups and the windows' events.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async_semaphore.hpp"
#include "core/task.hpp"
#include "host/events.hpp"
#include "records/devices.hpp"
#include "records/saved_groups.hpp"
#include "sessions/batch_worker.hpp"
#include "sessions/connection_tasks.hpp"
#include "sessions/device_connections.hpp"
#include "sessions/session_hooks.hpp"
#include "sessions/tolerance_profile.hpp"

namespace corvane::sessions {

// The saved groups as the groups store's one parsed copy, shared by every reader (see
// records/saved_groups.hpp), or why they are not known: the file could not be loaded, or
// its text does not read as groups.
using GroupsLoadError = records::SavedGroupsError;
using GroupsLoad = records::SavedGroupsLoad;
using SharedSavedGroups = std::shared_ptr<const records::SavedGroups>;
using GroupsLoader = std::function<boost::asio::awaitable<GroupsLoad>()>;

// The groups of a load, or none. A text that does not read as groups is reported on
// standard error under `context` ("[WARNING] Failed to parse groups data ({}): {}. ...");
// a file that could not be loaded gives none silently.
SharedSavedGroups parse_groups_or_empty(const GroupsLoad& loaded, std::string_view context);
// The groups of a load where a text that does not read as groups counts as none; the
// load's error only when the file could not be loaded.
Result<SharedSavedGroups> groups_or_load_error(GroupsLoad loaded);

// The topics every broker session subscribes at connect, at most 500; it only grows.
class SystemTopicSet {
 public:
  static constexpr std::size_t k_limit = 500;
  // False when the topic is new and the set is full: it is then left out.
  bool add(const std::string& topic);
  std::vector<std::string> topics() const;
  bool contains(const std::string& topic) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> topics_;
};

class MqttSessions {
 public:
  struct Options {
    std::shared_ptr<DeviceConnections> connections;
    host::Events* events = nullptr;
    boost::asio::any_io_executor executor;
    // Where the broker sessions and their clients run (the runtime's network thread);
    // empty: `executor`.
    boost::asio::any_io_executor network_executor;
    // The saved groups; runs where a file read may block (the blocking pool). Empty: none.
    GroupsLoader load_groups;
    BatchTimings batch_timings = {};
  };
  explicit MqttSessions(Options options);
  MqttSessions(const MqttSessions&) = delete;
  MqttSessions& operator=(const MqttSessions&) = delete;

  DeviceConnections& connections() { return *connections_; }
  TopicValues& values() { return connections_->values; }
  host::Events& events() { return events_; }
  Clock& clock() { return connections_->clock(); }
  const boost::asio::any_io_executor& executor() const { return executor_; }
  const boost::asio::any_io_executor& network_executor() const { return network_executor_; }
  BatchWorker& batching() { return batching_; }
  SystemTopicSet& system_topics() { return system_topics_; }
  AsyncSemaphore& alarm_refresh_permit() { return alarm_refresh_permit_; }
  NetworkTolerance& tolerance() { return tolerance_; }
  SessionHooks& hooks() { return hooks_; }
  SessionTables& tables() { return tables_; }
  ConnectionTaskRegistry& connection_tasks() { return connection_tasks_; }
  // The saved groups where a file that cannot be loaded or read holds none.
  boost::asio::awaitable<SharedSavedGroups> load_groups();
  // Tells a file that could not be loaded or read from one that holds no groups.
  boost::asio::awaitable<GroupsLoad> load_groups_checked();

  // Aborts every session task and completes once each has ended (an aborted session
  // first ends its cycle's coroutines and its client), true; or false once `limit` has
  // passed on the sessions' clock with some still running. Any executor.
  boost::asio::awaitable<bool> stop_session_tasks(Clock::Duration limit);

  // Set once the main window has closed: the sessions that end then say so.
  void begin_closing() { closing_ = true; }
  bool closing() const { return closing_; }

  // The graceful shutdown task once the main window has closed.
  void set_shutdown_task(Task<void> task);
  // Blocks the calling (non-worker) thread until that task has ended, at most `limit`.
  bool wait_for_shutdown(std::chrono::steady_clock::duration limit);

 private:
  std::shared_ptr<DeviceConnections> connections_;
  host::Events& events_;
  boost::asio::any_io_executor executor_;
  boost::asio::any_io_executor network_executor_;
  GroupsLoader load_groups_;
  BatchWorker batching_;
  SystemTopicSet system_topics_;
  AsyncSemaphore alarm_refresh_permit_{1};
  NetworkTolerance tolerance_;
  SessionHooks hooks_;
  SessionTables tables_;
  ConnectionTaskRegistry connection_tasks_;
  std::atomic<bool> closing_{false};
  std::mutex shutdown_mutex_;
  Task<void> shutdown_task_;
};

// The saved devices sharing `device`'s broker address, other ids only, in the order
// of the groups and of their devices.
std::vector<std::string> sibling_ids(const records::SavedGroups& groups,
                                     const records::Device& device);
// The ids of the devices saved at `address`, in that order.
std::vector<std::string> ids_at(const records::SavedGroups& groups, std::string_view address);

}  // namespace corvane::sessions
