// The broker connect's roads that need no broker: the credentials test, the 30 s guard
// against a second start (live, exactly 30 s old, left behind by options that fail), and
// a second device attached to the session that already serves its address, which gets a
// connected sibling's metadata and alarms at once.

#include <gtest/gtest.h>

#include "sessions/connect_device_broker.hpp"
#include "sessions/connection_state.hpp"
#include "unit/sessions/session_fixture.hpp"

namespace corvane::sessions::testing {
namespace {

class BrokerConnect : public SessionsFixture {
 protected:
  Status connect(const records::Device& d) {
    return run(connect_device_broker(sessions_, d, d.ip_address));
  }
};

TEST_F(BrokerConnect, TheGuardSkipsASecondStartAndNothingIsLeftOfOneThatCannotStart) {
  // Options that cannot be built: no session task is ever started here.
  sessions_->hooks().build_options = [](const std::string&, std::string, std::uint16_t) {
    return Result<mqtt::MqttOptions>(Err(std::string("no broker material")));
  };
  records::Device blank = saved_device("d0", "127.0.0.9");
  blank.username = " \t";
  set_groups({blank, saved_device("d1", "127.0.0.9")});
  auto& guard = sessions_->tables().connecting_ips;

  ::testing::internal::CaptureStdout();
  const Status missing = connect(blank);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Device is missing credentials");
  EXPECT_FALSE(guard.contains("127.0.0.9"));
  EXPECT_FALSE(connections().session_notifiers.contains("127.0.0.9"));
  EXPECT_FALSE(connections().link_states.contains("d0"));

  // A start under way for 29 s: the second connect is skipped and succeeds; the notifier
  // and the device's link state are there for the session to come.
  guard.insert("127.0.0.9", clock_.now());
  advance(29s);
  EXPECT_TRUE(connect(saved_device("d1", "127.0.0.9")));
  EXPECT_TRUE(guard.contains("127.0.0.9"));
  EXPECT_TRUE(connections().session_notifiers.contains("127.0.0.9"));
  EXPECT_TRUE(connections().link_states.contains("d1"));

  // 30 s: the guard expires and a new start is tried; its options fail and take the
  // guard with them.
  advance(1s);
  const Status failed = connect(saved_device("d1", "127.0.0.9"));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no broker material");
  EXPECT_FALSE(guard.contains("127.0.0.9"));
  EXPECT_EQ(sessions_->tables().tasks.size(), 0u);
  EXPECT_EQ(printed,
            "[MQTT] Connection already in progress for 127.0.0.9, skipping duplicate\n"
            "[MQTT] Expiring stale CONNECTING_IPS guard for 127.0.0.9\n");
}

TEST_F(BrokerConnect, ASecondDeviceOnAServedAddressGetsItsConnectedSiblingsValues) {
  const std::string ip = "127.0.0.10";
  set_groups({saved_device("d1", ip), saved_device("d2", ip)});
  auto client = add_client(ip);
  (void)set_connection_state(connections(), events_, "d1", "unit d1", true, "connected");
  for (const auto& [topic, payload] :
       std::vector<std::pair<std::string, std::string>>{{"Corvane/version/app", "4.2.0"},
                                                        {"ui/deviceNickname", "Roof"},
                                                        {"note/i/active", R"([{"level":"MAJOR"}])"},
                                                        {"sts/i/temp", "21"}}) {
    ASSERT_TRUE(values().store_received_value({"d1", topic}, payload, true));
  }
  events_.clear();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(connect(saved_device("d2", ip)));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[MQTT] Device d2 is on active broker " + ip + "; waiting for readiness gate\n");

  // The metadata topics on the session's client; the refresh topics asked anew.
  const auto requests = client->requests();
  ASSERT_GE(requests.size(), 14u);
  EXPECT_EQ(requests[0], "subscribe Corvane/version/app");
  EXPECT_EQ(requests[5], "subscribe ui/deviceNickname");
  EXPECT_EQ(requests[6], "unsubscribe Corvane/version/app");
  EXPECT_EQ(requests[7], "subscribe Corvane/version/app");
  // Only the sibling's metadata and alarms are copied, for the new device, not yet live.
  const auto batches = events_.named("device_data_batch");
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0]["batches"].size(), 1u);
  EXPECT_EQ(batches[0]["critical"], json::array());
  const json& group = batches[0]["batches"][0];
  EXPECT_EQ(group["deviceId"], "d2");
  std::vector<std::string> topics;
  for (const json& update : group["updates"]) {
    topics.push_back(update["topic"]);
    EXPECT_EQ(update["source"], "snapshot");
    EXPECT_EQ(update["live"], false);
  }
  EXPECT_EQ(topics, (std::vector<std::string>{"Corvane/version/app", "ui/deviceNickname"}));
  const auto alarms = events_.named("device_alarms_updated");
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].dump(),
            R"({"alarms":[{"alarm_type":"major","level":"MAJOR"}],"deviceId":"d2"})");
  const auto state = connections().link_states.get("d2");
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->connected);  // the session declares it once it passes its checks
  EXPECT_TRUE(events_.named("device_connected").empty());

  // Connecting it again while it waits changes nothing and says nothing.
  events_.clear();
  ASSERT_TRUE(connect(saved_device("d2", ip)));
  EXPECT_TRUE(events_.all().empty());
  EXPECT_EQ(client->requests().size(), requests.size());
}

}  // namespace
}  // namespace corvane::sessions::testing
