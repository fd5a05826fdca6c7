#pragma once
// The MQTT sessions area on a manual clock, with recorded events, scripted client
// handles and the saved groups given by the test.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "core/manual_clock.hpp"
#include "core/runtime.hpp"
#include "host/events.hpp"
#include "records/devices.hpp"
#include "sessions/mqtt_sessions.hpp"

namespace corvane::sessions::testing {

using namespace std::chrono_literals;
using nlohmann::json;

// Every emitted event, in order; an event's JSON text payload is parsed back.
class RecordingEvents final : public host::Events {
 public:
  struct Sent {
    std::string name;
    host::Value payload;  // as emitted: a string for JSON text events
    json parsed() const {
      return payload.is_string() ? json::parse(payload.get<std::string>()) : json(payload);
    }
  };

  Status emit(std::string_view event, host::Value payload) override {
    {
      std::unique_lock lock(mutex_);
      if (block_) blocked_.wait(lock, [&] { return !block_; });
      sent_.push_back(Sent{std::string(event), std::move(payload)});
    }
    changed_.notify_all();
    if (fail_) return Err(std::string("window gone"));
    return {};
  }

  std::vector<Sent> all() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<json> named(const std::string& name) const {
    std::vector<json> out;
    for (const auto& s : all())
      if (s.name == name) out.push_back(s.parsed());
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& s : all()) out.push_back(s.name);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  // Waits (real time, bounded) until `count` events of that name were sent.
  bool wait_for(const std::string& name, std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& s : sent_) n += s.name == name;
      return n >= count;
    });
  }
  // An emit blocks while set: a batch loop stuck inside its tick.
  void set_blocking(bool block) {
    {
      std::lock_guard lock(mutex_);
      block_ = block;
    }
    blocked_.notify_all();
  }
  void set_failing(bool fail) { fail_ = fail; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable blocked_;
  std::vector<Sent> sent_;
  bool block_ = false;
  std::atomic<bool> fail_{false};
};

// A client handle that records its requests; `refuse` makes them fail.
class ScriptedClient final : public MqttClientHandle {
 public:
  boost::asio::awaitable<Status> subscribe(std::string topic) override {
    co_return record("subscribe " + topic);
  }
  boost::asio::awaitable<Status> unsubscribe(std::string topic) override {
    co_return record("unsubscribe " + topic);
  }
  boost::asio::awaitable<Status> publish(std::string topic, std::string payload, mqtt::QoS qos,
                                         bool retain) override {
    co_return record("publish " + topic + " " + payload + " qos " +
                     std::to_string(static_cast<int>(qos)) + (retain ? " retained" : ""));
  }
  boost::asio::awaitable<Status> disconnect() override { co_return record("disconnect"); }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::atomic<bool> refuse{false};

 private:
  Status record(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    if (refuse) return Err(std::string("Event loop has ended"));
    return {};
  }
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

inline records::Device device(std::string id, std::string ip) {
  records::Device d;
  d.id = std::move(id);
  d.name = "unit " + d.id;
  d.ip_address = std::move(ip);
  return d;
}

// A device saved with the simulated units' login.
inline records::Device saved_device(std::string id, std::string ip) {
  records::Device d = device(std::move(id), std::move(ip));
  d.username = "admin";
  d.password = "admin-pw";
  return d;
}

// Polls `done` (real time, bounded): for work handed to the runtime's threads.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Moves the manual clock a second at a time until `done`, giving real peers real time
// to answer in between.
inline bool tick_until(ManualClock& clock, const std::function<bool()>& done, int seconds = 30) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (done()) return true;
    if (i % 10 == 9) clock.advance(1s);
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class SessionsFixture : public ::testing::Test {
 protected:
  explicit SessionsFixture(CacheLimits limits = {}, BatchTimings timings = {})
      : runtime_(3, 1), connections_(std::make_shared<DeviceConnections>(clock_, limits)) {
    MqttSessions::Options options;
    options.connections = connections_;
    options.events = &events_;
    options.executor = runtime_.executor();
    options.load_groups = [this]() -> boost::asio::awaitable<GroupsLoad> { co_return load_now(); };
    options.batch_timings = timings;
    sessions_ = std::make_shared<MqttSessions>(std::move(options));
  }
  // Every session task ends, with its cycle's coroutines and its client, before the
  // test's own peers and hooks go away.
  void TearDown() override {
    release_group_load();
    auto stopped = boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()),
                                         sessions_->stop_session_tasks(std::chrono::hours(1)),
                                         boost::asio::use_future);
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready) << "session tasks did not end";
    EXPECT_TRUE(stopped.get());
  }
  ~SessionsFixture() override {
    runtime_.stop();
    runtime_.join();
  }

  // Runs `work` on the runtime (on a strand of its own, as a task runs) and waits for it.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()), std::move(work),
                                 boost::asio::use_future)
        .get();
  }

  // Runs `work` on the runtime and waits for it, moving the clock on by `step` whenever
  // something sleeps on it.
  template <class T>
  T run_on_clock(boost::asio::awaitable<T> work, Clock::Duration step) {
    auto done = boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()),
                                      std::move(work), boost::asio::use_future);
    while (done.wait_for(1ms) != std::future_status::ready) {
      if (clock_.sleeper_count() > 0) clock_.advance(step);
    }
    return done.get();
  }

  // The reasons of the device's `device_disconnected` events, in order.
  std::vector<std::string> disconnect_reasons(const std::string& id) const {
    std::vector<std::string> reasons;
    for (const json& event : events_.named("device_disconnected")) {
      if (event["id"] == id) reasons.push_back(event["reason"]);
    }
    return reasons;
  }

  void set_groups(std::vector<records::Device> devices) {
    records::Group group;
    group.id = "g1";
    group.name = "Plant";
    group.devices = std::move(devices);
    std::lock_guard lock(groups_mutex_);
    groups_.groups = {group};
  }
  std::shared_ptr<ScriptedClient> add_client(const std::string& broker) {
    auto client = std::make_shared<ScriptedClient>();
    auto list =
        connections_->clients_by_broker.get(broker).value_or(DeviceConnections::ClientList{});
    list.push_back(client);
    connections_->clients_by_broker.insert(broker, list);
    return client;
  }
  void report_connected(const std::string& device_id) {
    connections_->reported_connection_states.insert(device_id, true);
  }
  // From now on every groups load fails so (none: loads succeed again).
  void set_groups_failure(std::optional<GroupsLoadError> failure) {
    std::lock_guard lock(groups_mutex_);
    groups_failure_ = std::move(failure);
  }
  // The next groups load waits on its thread until released.
  void hold_next_group_load() {
    std::lock_guard lock(groups_mutex_);
    hold_next_load_ = true;
  }
  bool group_load_held() {
    std::lock_guard lock(groups_mutex_);
    return load_held_;
  }
  void release_group_load() {
    {
      std::lock_guard lock(groups_mutex_);
      hold_next_load_ = false;
      load_held_ = false;
    }
    groups_released_.notify_all();
  }
  GroupsLoad load_now() {
    std::unique_lock lock(groups_mutex_);
    ++group_loads_;
    // A held load keeps its thread, as a slow read of the groups file would.
    if (std::exchange(hold_next_load_, false)) {
      load_held_ = true;
      groups_released_.wait(lock, [&] { return !load_held_; });
    }
    if (groups_failure_) return Err(*groups_failure_);
    return std::make_shared<const records::SavedGroups>(groups_);
  }
  // Moves the manual clock on and lets the woken tasks run.
  void advance(Clock::Duration by) {
    clock_.advance(by);
    std::this_thread::sleep_for(2ms);
  }

  TopicValues& values() { return connections_->values; }
  DeviceConnections& connections() { return *connections_; }

  // First, so that it goes last: coroutines still asleep on the clock are destroyed
  // with it while their executor still exists.
  Runtime runtime_;
  ManualClock clock_;
  RecordingEvents events_;
  std::shared_ptr<DeviceConnections> connections_;
  std::shared_ptr<MqttSessions> sessions_;
  std::mutex groups_mutex_;
  std::condition_variable groups_released_;
  bool hold_next_load_ = false;
  bool load_held_ = false;
  records::GroupsData groups_;
  std::optional<GroupsLoadError> groups_failure_;
  std::atomic<int> group_loads_{0};
};

}  // namespace corvane::sessions::testing
