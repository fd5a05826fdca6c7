// The manual reconnect of one device, its two ways on scripted client handles: on a
// broker shared with another saved device only the unit's metadata is asked anew on the
// running session; on a broker of its own the session is torn down and started again.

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

}  // namespace
}  // namespace corvane::sessions::testing
