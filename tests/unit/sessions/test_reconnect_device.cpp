// The manual reconnect of one device, its two ways on scripted client handles: on a
// broker shared with another saved device only the unit's metadata is asked anew on the
// running session, and its pulse stamp is forgotten; on a broker of its own the session
// is torn down and started again.
// The bulk repair of failed devices: a running broker refreshed for the devices that
// dropped off it alone, a broker without a session torn down and started again, and
// the counts of its summary.

#include <future>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "sessions/connect_device_broker.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/reconnect_commands.hpp"
#include "sessions/subscriptions.hpp"
#include "unit/sessions/session_fixture.hpp"

namespace corvane::sessions::testing {
namespace {

class ReconnectDevice : public SessionsFixture {
 protected:
  ReconnectDevice() { install_session_task_hooks(sessions_); }

  Status reconnect(const std::string& id) {
    return run_on_clock(reconnect_device(sessions_, id), 10ms);
  }
};

TEST_F(ReconnectDevice, ASharedBrokerKeepsItsSessionAndOnlyAsksForTheMetadataAgain) {
  const std::string ip = "127.0.0.11";
  set_groups({saved_device("d1", ip), saved_device("d2", ip)});
  auto client = add_client(ip);
  ASSERT_TRUE(run(subscribe_device_topics_or_queue(*sessions_, "d1", {"sts/i/temp"}, "page")));
  (void)set_connection_state(connections(), events_, "d1", "unit d1", true, "connected");
  (void)set_connection_state(connections(), events_, "d2", "unit d2", true, "connected");
  ASSERT_TRUE(values().store_received_value({"d2", "ui/login"}, "{}", true));
  const std::size_t before = client->requests().size();

  ASSERT_TRUE(reconnect("d1"));
  const auto all = client->requests();
  const std::vector<std::string> asked(all.begin() + static_cast<long>(before), all.end());
  const std::vector<std::string> metadata = {"Corvane/version/app", "Corvane/version/app/appID",
                                             "ui/login", "ui/deviceNickname", "Corvane/IP"};
  std::vector<std::string> expected;
  for (const auto& topic : metadata) expected.push_back("unsubscribe " + topic);
  for (const auto& topic : metadata) expected.push_back("subscribe " + topic);
  expected.push_back("subscribe sts/i/temp");
  EXPECT_EQ(asked, expected);
  // The device waits for the running session; its sibling and the session are untouched,
  // apart from the metadata both devices must receive afresh.
  EXPECT_EQ(disconnect_reasons("d1"), std::vector<std::string>{"Manual reconnect requested"});
  EXPECT_TRUE(connections().link_states.get("d2")->connected);
  EXPECT_TRUE(connections().clients_by_broker.contains(ip));
  EXPECT_FALSE(values().has_cached_value({"d2", "ui/login"}));
  EXPECT_TRUE(connections().active_topics.contains({"d1", "sts/i/temp"}));
  EXPECT_EQ(sessions_->tables().tasks.size(), 0u);
}

// A device that did not read connected while its unit answered pulses: the reconnect
// forgets its pulse stamp (which would tell the role lookup its session is live), and
// only its own.
TEST_F(ReconnectDevice, AReconnectForgetsThePulseStampOfADeviceThatDidNotReadConnected) {
  const std::string ip = "127.0.0.13";
  set_groups({saved_device("d1", ip), saved_device("d2", ip)});
  (void)add_client(ip);
  (void)set_connection_state(connections(), events_, "d1", "unit d1", false, "Connection lost");
  (void)set_connection_state(connections(), events_, "d2", "unit d2", true, "connected");
  for (const char* id : {"d1", "d2"}) connections().pulse_last_seen.insert(id, clock_.now());

  ASSERT_TRUE(reconnect("d1"));
  EXPECT_FALSE(connections().pulse_last_seen.contains("d1"));
  EXPECT_TRUE(connections().pulse_last_seen.contains("d2"));
}

TEST_F(ReconnectDevice, ABrokerOfItsOwnIsTornDownAndStartedAgain) {
  const std::string ip = "127.0.0.12";
  set_groups({saved_device("d1", ip)});
  sessions_->hooks().build_options = [](const std::string&, std::string, std::uint16_t) {
    return Result<mqtt::MqttOptions>(Err(std::string("no broker material")));
  };
  auto client = add_client(ip);
  const auto old_notifier = std::make_shared<Notifier>();
  connections().session_notifiers.insert(ip, old_notifier);
  (void)set_connection_state(connections(), events_, "d1", "unit d1", true, "connected");
  // The old session, stuck, and a connect of it still under way.
  auto& tasks = sessions_->connection_tasks();
  CancellationToken never;
  auto stuck = spawn(runtime_.executor(), never.cancelled());
  tasks.register_connection_task(ip, stuck);
  tasks.refresh_loop_heartbeat(ip);
  sessions_->tables().connecting_ips.insert(ip, clock_.now());

  ::testing::internal::CaptureStdout();
  const Status done = reconnect("d1");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("[RECONNECT] Aborting old MQTT task for broker " + ip), std::string::npos)
      << printed;
  ASSERT_TRUE(stuck.join_for(5s));
  EXPECT_TRUE(stuck.was_aborted());
  EXPECT_FALSE(tasks.has_task(ip));
  EXPECT_FALSE(tasks.loop_heartbeat(ip));
  // The old session's notifier is gone; the new start made its own.
  EXPECT_NE(connections().session_notifiers.get(ip).value_or(nullptr), old_notifier);
  // The new start was not skipped as a duplicate: it ran into the options.
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no broker material");
  EXPECT_EQ(printed.find("skipping duplicate"), std::string::npos);
  EXPECT_FALSE(sessions_->tables().connecting_ips.contains(ip));
  EXPECT_FALSE(connections().clients_by_broker.contains(ip));
  EXPECT_EQ(client->requests(), std::vector<std::string>{});
  EXPECT_EQ(disconnect_reasons("d1"), std::vector<std::string>{"Manual reconnect requested"});
}

// Broker A runs (clients, a session task, a fresh heartbeat) and serves d1, while d2
// dropped off it and d5 never came; broker B has no session, though d4 still reads
// connected. d5's password is cleared in the file while the repair runs.
TEST_F(ReconnectDevice, TheBulkRepairRefreshesARunningBrokerOnlyForTheDevicesThatDroppedOff) {
  const std::string a = "127.0.0.21";
  const std::string b = "127.0.0.22";
  set_groups({saved_device("d1", a), saved_device("d2", a), saved_device("d3", b),
              saved_device("d4", b), saved_device("d5", a)});
  SessionHooks& hooks = sessions_->hooks();
  std::mutex mutex;
  std::vector<std::string> dialled;
  std::vector<std::string> invalidated;
  int d5_checks = 0;
  hooks.build_options = [&](const std::string&, std::string host, std::uint16_t) {
    std::lock_guard lock(mutex);
    dialled.push_back(host);
    return Result<mqtt::MqttOptions>(Err(std::string("no broker material")));
  };
  hooks.has_credentials = [&](const records::Device& device) {
    std::lock_guard lock(mutex);
    return device.id != "d5" || ++d5_checks == 1;
  };
  hooks.invalidate_auth_transport = [&](const std::string& ip, const std::string& reason) {
    std::lock_guard lock(mutex);
    invalidated.push_back(ip + " " + reason);
  };
  auto client = add_client(a);
  auto& tasks = sessions_->connection_tasks();
  CancellationToken never;
  auto running = spawn(runtime_.executor(), never.cancelled());
  tasks.register_connection_task(a, running);
  tasks.record_session_heartbeat(a);
  ASSERT_TRUE(run(subscribe_device_topics_or_queue(*sessions_, "d2", {"sts/i/fan"}, "page")));
  (void)set_connection_state(connections(), events_, "d1", "unit d1", true, "connected");
  (void)set_connection_state(connections(), events_, "d2", "unit d2", false, "Connection lost");
  (void)set_connection_state(connections(), events_, "d4", "unit d4", true, "connected");
  for (const char* id : {"d1", "d2", "d3"}) {
    ASSERT_TRUE(values().store_received_value({id, "ui/login"}, "{}", true));
  }
  ASSERT_TRUE(values().store_received_value({"d1", "Corvane/IP"}, "{}", true));
  const std::size_t before = client->requests().size();
  const auto asked = [&] {
    const auto all = client->requests();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
  };
  const std::vector<std::string> metadata = {"Corvane/version/app", "Corvane/version/app/appID",
                                             "ui/login", "ui/deviceNickname", "Corvane/IP"};
  std::vector<std::string> unsubscribed;
  std::vector<std::string> refreshed;
  for (const auto& topic : metadata) unsubscribed.push_back("unsubscribe " + topic);
  refreshed = unsubscribed;
  for (const auto& topic : metadata) refreshed.push_back("subscribe " + topic);

  auto repair = boost::asio::co_spawn(
      boost::asio::make_strand(runtime_.executor()),
      [this]() -> boost::asio::awaitable<std::optional<Result<std::string>>> {
        co_return co_await reconnect_failed_devices(sessions_);
      },
      boost::asio::use_future);
  const auto asleep = [&] { return eventually([&] { return clock_.sleeper_count() == 1; }); };
  // d2 first: the metadata are let go, and 50 ms later asked for again with d2's topic.
  ASSERT_TRUE(asleep());
  EXPECT_EQ(asked(), unsubscribed);
  // Only d2's metadata are forgotten on the running broker.
  EXPECT_FALSE(values().has_cached_value({"d2", "ui/login"}));
  EXPECT_TRUE(values().has_cached_value({"d1", "ui/login"}));
  EXPECT_TRUE(values().has_cached_value({"d1", "Corvane/IP"}));
  clock_.advance(49ms);
  EXPECT_EQ(asked(), unsubscribed);
  clock_.advance(1ms);
  // Then d5 on its own; B was torn down at once in between, its metadata forgotten.
  ASSERT_TRUE(asleep());
  EXPECT_FALSE(values().has_cached_value({"d3", "ui/login"}));
  std::vector<std::string> expected = refreshed;
  expected.push_back("subscribe sts/i/fan");
  expected.insert(expected.end(), unsubscribed.begin(), unsubscribed.end());
  EXPECT_EQ(asked(), expected);
  clock_.advance(50ms);
  // A broker was torn down: 300 ms pass before any connect.
  ASSERT_TRUE(asleep());
  expected.insert(expected.end(), refreshed.begin() + 5, refreshed.end());
  EXPECT_EQ(asked(), expected);
  EXPECT_TRUE(dialled.empty());
  clock_.advance(299ms);
  EXPECT_EQ(repair.wait_for(20ms), std::future_status::timeout);
  clock_.advance(1ms);
  ASSERT_EQ(repair.wait_for(5s), std::future_status::ready);
  const auto summary = *repair.get();
  ASSERT_TRUE(summary) << summary.error();

  // d1 stays as it is and is not counted; d4 is restarted although it read connected, and
  // counts as connected no more. A counts as started once for its two connects, B as
  // failed; d5's failed connect does not make A failed too.
  const std::string reasons =
      R"({")" + a + R"(":"explicitly_disconnected",")" + b + R"(":"missing_runtime"})";
  EXPECT_EQ(*summary, R"({"connected_devices":0,"failed_to_start_brokers":1,"reasons":)" + reasons +
                          R"(,"started_brokers":1,"targeted_brokers":2,"targeted_devices":4})");
  const auto progress = events_.named("reconnect_progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].dump(), R"({"phase":"starting","reasons":)" + reasons +
                                    R"(,"targeted_brokers":2,"targeted_devices":4})");
  json complete = json::parse(*summary);
  complete["phase"] = "complete";
  EXPECT_EQ(progress[1], complete);
  // A keeps its session, its client and d1; d2 waits on it for the readiness gate.
  EXPECT_TRUE(connections().link_states.get("d1")->connected);
  EXPECT_TRUE(connections().clients_by_broker.contains(a));
  EXPECT_TRUE(tasks.has_task(a));
  EXPECT_FALSE(running.join_for(0ms));
  ASSERT_TRUE(connections().link_states.get("d2"));
  EXPECT_FALSE(connections().link_states.get("d2")->connected);
  EXPECT_TRUE(connections().active_topics.contains({"d2", "sts/i/fan"}));
  // B was torn down and dialled once, for its first device; d4 no longer reads
  // connected, and only B's unit's authentication is opened afresh.
  EXPECT_EQ(dialled, std::vector<std::string>{b});
  EXPECT_FALSE(connections().link_states.contains("d4"));
  EXPECT_FALSE(connections().reported_connection_states.contains("d4"));
  EXPECT_EQ(invalidated, std::vector<std::string>{b + " selective reconnect refresh"});
  never.cancel();
}

}  // namespace
}  // namespace corvane::sessions::testing
