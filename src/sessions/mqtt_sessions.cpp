#include "sessions/mqtt_sessions.hpp"

#include <cstdio>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "records/record.hpp"

namespace corvane::sessions {

bool SystemTopicSet::add(const std::string& topic) {
  std::lock_guard lock(mutex_);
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

MqttSessions::MqttSessions(Options options)
    : connections_(std::move(options.connections)),
      events_(*options.events),
      executor_(options.executor),
      network_executor_(options.network_executor ? options.network_executor : options.executor),
      load_groups_(std::move(options.load_groups)),
      load_groups_checked_(std::move(options.load_groups_checked)),
      batching_(*connections_, events_, connections_->clock(), executor_, options.batch_timings),
      tolerance_(connections_->clock()),
      connection_tasks_(connections_->clock()) {
  connections_->values.attach(&events_, executor_);
}

boost::asio::awaitable<GroupsLoad> MqttSessions::load_groups_checked() {
  if (load_groups_checked_) co_return co_await load_groups_checked_();
  co_return co_await load_groups_();
}

GroupsLoad read_groups_text(const Result<std::string>& text) {
  if (!text) return Err(GroupsLoadError{false, text.error()});
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return records::GroupsData{};
  auto data = records::from_text<records::GroupsData>(*text);
  if (!data) return Err(GroupsLoadError{true, data.error().text()});
  return std::move(*data);
}

records::GroupsData parse_groups_or_empty(const GroupsLoad& loaded, std::string_view context) {
  if (loaded) return *loaded;
  if (loaded.error().unreadable_text) {
    std::fprintf(stderr,
                 "[WARNING] Failed to parse groups data (%.*s): %s. Using empty default — "
                 "possible data corruption!\n",
                 static_cast<int>(context.size()), context.data(), loaded.error().text.c_str());
  }
  return {};
}

Result<records::GroupsData> groups_or_load_error(GroupsLoad loaded) {
  if (loaded) return std::move(*loaded);
  if (loaded.error().unreadable_text) return records::GroupsData{};
  return Err(std::move(loaded.error().text));
}

boost::asio::awaitable<bool> MqttSessions::stop_session_tasks(Clock::Duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  connection_tasks_.abort_all();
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
    task = shutdown_task_;
  }
  return !task.valid() || task.join_for(limit);
}

std::vector<std::string> sibling_ids(const records::GroupsData& groups,
                                     const records::Device& device) {
  std::vector<std::string> ids;
  for (const auto& group : groups.groups) {
    for (const auto& other : group.devices) {
      if (other.ip_address == device.ip_address && other.id != device.id) ids.push_back(other.id);
    }
  }
  return ids;
}

const records::Device* find_device(const records::GroupsData& groups, const std::string& id) {
  for (const auto& group : groups.groups) {
    for (const auto& device : group.devices) {
      if (device.id == id) return &device;
    }
  }
  return nullptr;
}

}  // namespace corvane::sessions
