// The supervisor's health monitor and cache clean-up on the manual clock, and the MQTT
// health diagnostics over the live tables.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/manual_clock.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"

#include <thread>
#include "sessions/mqtt_sessions.hpp"
#include "supervise/connection_supervisor.hpp"
#include "supervise/mqtt_health.hpp"
#include "supervise/stall_detector.hpp"
#include "unit/supervise/supervise_support.hpp"

namespace corvane::supervise::testing {
namespace {

using namespace std::chrono_literals;
using sessions::LinkState;
using sessions::TopicKey;

class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() : runtime_(2, 1) {
    connections_ = std::make_shared<sessions::DeviceConnections>(clock_);
    sessions::MqttSessions::Options options;
    options.connections = connections_;
    options.events = &events_;
    options.executor = runtime_.executor();
    options.load_groups = [this]() -> boost::asio::awaitable<sessions::GroupsLoad> {
      co_return groups_load();
    };
    sessions_ = std::make_shared<sessions::MqttSessions>(std::move(options));
  }
  ~SupervisorTest() override {
    runtime_.stop();
    runtime_.join();
  }

  void set_link(const std::string& id, bool connected, Clock::Duration ago) {
    LinkState link;
    link.connected = connected;
    link.since = clock_.now() - ago;
    connections_->link_states.insert(id, link);
  }
  // "event id connected" of each health event since the last call, in order, with the
  // payload's key order checked.
  std::vector<std::string> health_events() {
    std::vector<std::string> out;
    for (const auto& e : events_.all()) {
      std::vector<std::string> keys;
      for (const auto& [k, v] : e.payload.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"connected", "id", "seq"}));
      out.push_back(e.name + " " + e.payload["id"].get<std::string>() + " " +
                    (e.payload["connected"].get<bool>() ? "true" : "false"));
    }
    events_.clear();
    return out;
  }

  sessions::GroupsLoad groups_load() {
    std::lock_guard lock(groups_mutex_);
    return groups_;
  }
  void set_groups_load(sessions::GroupsLoad loaded) {
    std::lock_guard lock(groups_mutex_);
    groups_ = std::move(loaded);
  }

  ManualClock clock_;
  Runtime runtime_;
  RecordedEvents events_;
  std::mutex groups_mutex_;
  sessions::GroupsLoad groups_ = std::make_shared<const records::SavedGroups>();
  std::shared_ptr<sessions::DeviceConnections> connections_;
  std::shared_ptr<sessions::MqttSessions> sessions_;
};

TEST_F(SupervisorTest, HealthMonitorAnnouncesSettledChangesOnceAndRemovedDevices) {
  using V = std::vector<std::string>;
  HealthMonitor monitor(*connections_, events_);
  set_link("settled", true, 60s);
  set_link("quiet", false, 60s);
  monitor.pass();  // the baseline: nothing, whatever the states
  EXPECT_EQ(health_events(), V{});

  // A flip within 5 s is only recorded; the session announced it itself.
  set_link("settled", false, 0s);
  clock_.advance(2s);
  monitor.pass();
  clock_.advance(2s);
  monitor.pass();
  clock_.advance(2s);  // 6 s on: the map already holds the new state
  monitor.pass();
  EXPECT_EQ(health_events(), V{});

  // A change the monitor missed (state older than 5 s, map still different).
  set_link("quiet", true, 5s);
  const std::uint64_t before = connections_->next_connection_seq();
  monitor.pass();
  const auto announced = events_.all();
  EXPECT_EQ(health_events(), V{"device_connected quiet true"});
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_GT(announced[0].payload["seq"].get<std::uint64_t>(), before);
  EXPECT_EQ(connections_->reported_connection_states.get("quiet"), true);

  // New devices after the baseline: a settled connected one is announced once.
  set_link("new-up", true, 10s);
  set_link("new-down", false, 10s);
  monitor.pass();
  monitor.pass();
  EXPECT_EQ(health_events(), V{"device_connected new-up true"});

  // Removed: a connected one is announced disconnected; both lose their flag.
  connections_->reported_connection_states.insert("new-down", false);
  connections_->link_states.remove("new-up");
  connections_->link_states.remove("new-down");
  monitor.pass();
  EXPECT_EQ(health_events(), V{"device_disconnected new-up false"});
  EXPECT_FALSE(connections_->reported_connection_states.get("new-up"));
  EXPECT_FALSE(connections_->reported_connection_states.get("new-down"));
}

TEST_F(SupervisorTest, CacheCleanUpForgetsOnlyDevicesGoneForAMinute) {
  const auto cache = [&](const std::string& id) {
    ASSERT_TRUE(connections_->values.store_received_value(TopicKey{id, "AI/1"}, "1", false));
  };
  set_link("up", false, 0s);
  set_link("up", true, 600s);
  set_link("recent", false, 59s);
  set_link("gone", false, 60s);
  for (const char* id : {"up", "recent", "gone", "unknown"}) cache(id);
  EXPECT_EQ(clean_up_value_cache(*connections_), 2u);
  EXPECT_TRUE(connections_->values.has_cached_value(TopicKey{"up", "AI/1"}));
  EXPECT_TRUE(connections_->values.has_cached_value(TopicKey{"recent", "AI/1"}));
  EXPECT_FALSE(connections_->values.has_cached_value(TopicKey{"gone", "AI/1"}));
  EXPECT_FALSE(connections_->values.has_cached_value(TopicKey{"unknown", "AI/1"}));
}

TEST_F(SupervisorTest, DiagnosticsJudgeTheTransportByTheSilenceLimit) {
  records::Device d1;
  d1.id = "d1";
  d1.ip_address = "127.0.0.5";
  records::Device d2 = d1;
  d2.id = "d2";
  const DeviceLookup lookup = [&](const std::string& id) -> std::optional<records::Device> {
    if (id == "d1") return d1;
    if (id == "d2") return d2;
    return std::nullopt;
  };
  auto missing = build_diagnostics_snapshot(*sessions_, lookup, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Selected device is no longer available");

  auto alone = build_diagnostics_snapshot(*sessions_, lookup, "d1");
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->dump(),
            R"({"brokerProgressAgeMs":null,"brokerReconnects":0,"connected":false,)"
            R"("lastReceivedAt":null,"loopHeartbeatAgeMs":null,"receiveAgeMs":null,)"
            R"("silenceLimitMs":8000,"trackedTopics":0,"transport":"disconnected"})");

  set_link("d1", true, 0s);
  auto& tasks = sessions_->connection_tasks();
  tasks.refresh_loop_heartbeat("127.0.0.5");
  clock_.advance(1500ms);
  EXPECT_EQ((*build_diagnostics_snapshot(*sessions_, lookup, "d1"))["transport"], "unknown");
  struct Case {
    Clock::Duration progress_age;
    std::string profile;
    std::string transport;
  };
  const std::vector<Case> cases = {
      {8000ms, "lan", "transport-active"},  {8001ms, "lan", "transport-stale"},
      {5001ms, "wan", "transport-stale"},   {12000ms, "slow", "transport-active"},
      {7999ms, "auto", "transport-active"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sessions_->tolerance().parse_network_tolerance_profile(c.profile));
    // A packet `progress_age` ago, the loop's last run 1.5 s ago.
    tasks.record_session_heartbeat("127.0.0.5");
    clock_.advance(c.progress_age - 1500ms);
    tasks.refresh_loop_heartbeat("127.0.0.5");
    clock_.advance(1500ms);
    auto snapshot = build_diagnostics_snapshot(*sessions_, lookup, "d1");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["transport"], c.transport) << c.profile;
    EXPECT_EQ((*snapshot)["brokerProgressAgeMs"],
              std::chrono::duration_cast<std::chrono::milliseconds>(c.progress_age).count());
    EXPECT_EQ((*snapshot)["loopHeartbeatAgeMs"], 1500);
  }
  // The second device at the address shares the ages, not the connected flag.
  auto sibling = build_diagnostics_snapshot(*sessions_, lookup, "d2");
  EXPECT_EQ((*sibling)["connected"], false);
  EXPECT_EQ((*sibling)["loopHeartbeatAgeMs"], 1500);
}

}  // namespace
}  // namespace corvane::supervise::testing

namespace corvane::supervise::testing {
namespace {

// The stall detector over a broker whose loop heartbeat stopped, on the manual clock.
class StallDetectorTest : public SupervisorTest {
 protected:
  void run_pass(StallDetectorContext& context) {
    auto pass = spawn(runtime_.executor(), [&context] { return stall_detector_pass(context); });
    // The pass sleeps (abort grace, pauses) on the manual clock: move it along.
    for (int i = 0; i < 5000 && !pass.is_finished(); ++i) {
      if (clock_.sleeper_count() > 0) clock_.advance(100ms);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(pass.is_finished());
  }
  // A detector whose reconnects succeed at once and note nothing.
  StallDetectorContext quiet_context() {
    return {sessions_,
            network_,
            [](records::Device) -> boost::asio::awaitable<Status> { co_return Status{}; },
            {},
            waiters_};
  }
  TaskGroup waiters_;
  NetworkAvailableFlag network_;
  std::vector<std::string> connects_;
  std::mutex connects_mutex_;
};

TEST_F(StallDetectorTest, AStalledBrokerWithoutDevicesIsForgottenAndItsTaskEnded) {
  StallDetectorContext context = quiet_context();
  auto& tasks = sessions_->connection_tasks();
  tasks.refresh_loop_heartbeat("127.0.0.7");
  clock_.advance(10s);
  run_pass(context);  // young: nothing
  EXPECT_TRUE(tasks.loop_heartbeat("127.0.0.7"));

  // A session task that never ends by itself stands for the stuck one.
  CancellationToken never;
  auto stuck = spawn(runtime_.executor(), never.cancelled());
  tasks.register_connection_task("127.0.0.7", stuck);
  tasks.record_session_heartbeat("127.0.0.7");
  clock_.advance(6s);  // 16 s: stalled
  run_pass(context);
  EXPECT_FALSE(tasks.loop_heartbeat("127.0.0.7"));
  EXPECT_FALSE(tasks.session_heartbeat("127.0.0.7"));
  EXPECT_FALSE(tasks.has_task("127.0.0.7"));
  EXPECT_TRUE(stuck.join_for(5s));
  EXPECT_TRUE(stuck.was_aborted());
  EXPECT_TRUE(events_.named("mqtt_connection_restart").empty());
}

}  // namespace
}  // namespace corvane::supervise::testing

namespace corvane::supervise::testing {
namespace {

// Whole seconds since the last heartbeat: a warning from 11 on, a restart only past 15.
TEST_F(StallDetectorTest, ABrokerIsWarnedOfFromElevenSecondsAndRestartedOnlyPastFifteen) {
  StallDetectorContext context = quiet_context();
  auto& tasks = sessions_->connection_tasks();
  const std::pair<const char*, Clock::Duration> beats[] = {
      {"127.0.0.16", 1s}, {"127.0.0.15", 4s}, {"127.0.0.11", 1s}, {"127.0.0.10", 10s}};
  for (const auto& [key, then] : beats) {
    tasks.refresh_loop_heartbeat(key);
    clock_.advance(then);
  }
  ::testing::internal::CaptureStdout();
  run_pass(context);
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_FALSE(tasks.loop_heartbeat("127.0.0.16"));
  EXPECT_NE(out.find("[SUPERVISOR] Connection loop STALLED for broker 127.0.0.16 (no heartbeat "
                     "for 16s > 15s threshold)"),
            std::string::npos);
  for (const char* age : {"15", "11"}) {
    const std::string key = std::string("127.0.0.") + age;
    EXPECT_TRUE(tasks.loop_heartbeat(key)) << key;
    EXPECT_NE(out.find("[SUPERVISOR] Warning: broker " + key + " heartbeat " + age +
                       "s ago (threshold=15s)"),
              std::string::npos)
        << out;
  }
  EXPECT_TRUE(tasks.loop_heartbeat("127.0.0.10"));
  EXPECT_EQ(out.find("127.0.0.10"), std::string::npos) << out;
  EXPECT_EQ(out.find("STALLED for broker 127.0.0.15"), std::string::npos) << out;
}

TEST_F(StallDetectorTest, UnreadableGroupsOrAPendingRestartLeaveAStalledBrokerAsItIs) {
  std::atomic<int> connects{0};
  StallDetectorContext context{sessions_,
                               network_,
                               [&connects](records::Device) -> boost::asio::awaitable<Status> {
                                 ++connects;
                                 co_return Status{};
                               },
                               {},
                               waiters_};
  auto& tasks = sessions_->connection_tasks();
  CancellationToken never;
  auto stuck = spawn(runtime_.executor(), never.cancelled());
  tasks.register_connection_task("127.0.0.8", stuck);
  tasks.refresh_loop_heartbeat("127.0.0.8");
  clock_.advance(16s);

  // A groups file that cannot be opened, or whose text does not read as groups, says
  // nothing about the broker's devices; the line says which of the two it was.
  const std::vector<std::pair<sessions::GroupsLoadError, std::string>> failures = {
      {{false, "The groups file cannot be opened (bad key)"},
       "[SUPERVISOR] Failed to load the groups file for stalled broker 127.0.0.8: The groups "
       "file cannot be opened (bad key). Skipping reconnect.\n"},
      {{true, "expected value at line 1 column 1"},
       "[SUPERVISOR] Failed to parse groups data for stalled broker 127.0.0.8: expected "
       "value at line 1 column 1. Skipping reconnect.\n"},
  };
  for (const auto& [failure, line] : failures) {
    set_groups_load(Err(failure));
    ::testing::internal::CaptureStderr();
    run_pass(context);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
    EXPECT_TRUE(tasks.has_task("127.0.0.8"));
    EXPECT_TRUE(tasks.loop_heartbeat("127.0.0.8"));
    EXPECT_FALSE(tasks.is_restart_pending("127.0.0.8"));
    EXPECT_FALSE(stuck.is_finished());
    EXPECT_TRUE(events_.named("mqtt_connection_restart").empty());
  }

  // Readable again, but the broker's restart is pending elsewhere: skipped without a line.
  records::Group group;
  group.devices.push_back(records::Device{});
  group.devices[0].id = "d1";
  group.devices[0].ip_address = "127.0.0.8";
  set_groups_load(std::make_shared<const records::SavedGroups>(records::GroupsData{{group}}));
  tasks.mark_restart_pending("127.0.0.8");
  clock_.advance(30s);
  ::testing::internal::CaptureStdout();
  run_pass(context);
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find("STALLED"), std::string::npos);
  EXPECT_EQ(connects, 0);
  EXPECT_TRUE(tasks.has_task("127.0.0.8"));

  // A flag older than 60 s no longer counts: the broker is restarted in the same pass.
  clock_.advance(31s);
  ::testing::internal::CaptureStdout();
  run_pass(context);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("[SUPERVISOR] Expiring stale restart-pending flag for 127.0.0.8"),
            std::string::npos);
  EXPECT_NE(printed.find("[SUPERVISOR] Connection loop STALLED for broker 127.0.0.8"),
            std::string::npos);
  EXPECT_EQ(connects, 1);
  EXPECT_TRUE(stuck.join_for(5s));
  EXPECT_FALSE(tasks.is_restart_pending("127.0.0.8"));
}

}  // namespace
}  // namespace corvane::supervise::testing
