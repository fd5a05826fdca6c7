// The sessions area's commands in the running console's dispatcher, through the
// loopback bridge: a subscription, a scripted publish into the live data road, and the
// `device_data_batch` the page reads.

#include <gtest/gtest.h>

#include "core/manual_clock.hpp"
#include "records/record.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/network_availability.hpp"
#include "sessions/sessions_area.hpp"
#include "unit/app/bridge_fixture.hpp"

namespace corvane::sessions::testing {
namespace {

using corvane::testing::BridgeClient;
using corvane::testing::BridgeFixture;
using nlohmann::json;

// The page's reading of a batch (ui/src/lib/live/parse-batch.ts): every update has a
// non-empty device and topic, a payload, progress numbers that are absent, null or
// non-negative safe integers, a known source and boolean flags.
void expect_page_reads(const json& batch) {
  ASSERT_TRUE(batch.is_object());
  ASSERT_TRUE(batch["batches"].is_array());
  ASSERT_TRUE(batch["critical"].is_array());
  for (const json& group : batch["batches"]) {
    ASSERT_TRUE(group["deviceId"].is_string());
    EXPECT_FALSE(group["deviceId"].get<std::string>().empty());
    ASSERT_TRUE(group["updates"].is_array());
    for (const json& update : group["updates"]) {
      ASSERT_TRUE(update["topic"].is_string());
      EXPECT_FALSE(update["topic"].get<std::string>().empty());
      EXPECT_TRUE(update["payload"].is_string());
      for (const char* key : {"revision", "receivedAt", "receivedSequence"}) {
        const json& n = update[key];
        EXPECT_TRUE(n.is_null() ||
                    (n.is_number_unsigned() && n.get<std::uint64_t>() < (1ULL << 53)))
            << key;
      }
      EXPECT_TRUE(update["source"] == "mqtt" || update["source"] == "snapshot" ||
                  update["source"] == "reconcile");
      EXPECT_TRUE(update["retain"].is_boolean());
      EXPECT_TRUE(update["live"].is_boolean());
    }
  }
}

class SessionsThroughBridge : public BridgeFixture {
 protected:
  void SetUp() override {
    app_.state().manage(connections_);
    // A loader with state of its own, as the groups store's is: the area copies it.
    auto groups = std::make_shared<std::string>(R"({"groups":[{"id":"g1","name":"Plant",
        "devices":[{"id":"d1","name":"AHU","ip_address":"127.0.0.5"}]}]})");
    app_.services().load_groups = [groups]() -> Result<std::string> { return *groups; };
    register_sessions_area(app_, dispatcher_);
    start();
    ASSERT_EQ(client_.open(port(), "main", token()), 101);
    app_.services().start_mqtt_batching(app_);
    ASSERT_TRUE(eventually_asleep(3));  // the batch loop, its watchdog, the supervisor
  }
  void TearDown() override {
    app_.services().on_main_window_closed(app_);
    app_.services().finish_shutdown();
  }

  bool eventually_asleep(std::size_t n) {
    for (int i = 0; i < 5000 && clock_.sleeper_count() != n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return clock_.sleeper_count() == n;
  }
  json ok(const std::string& cmd, json args = json::object()) {
    json reply = client_.call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
    return reply["value"];
  }
  // The next event of that name from the bridge, with its message as it came.
  json next_event(const std::string& name, std::string* raw = nullptr) {
    for (auto it = client_.seen.begin(); it != client_.seen.end(); ++it) {
      if ((*it)["event"] == name) {
        json found = *it;
        client_.seen.erase(it);
        return found;
      }
    }
    for (;;) {
      auto message = client_.next();
      if (!message) return json();
      if ((*message)["event"] == name) {
        if (raw) *raw = client_.last_text;
        return *message;
      }
      client_.seen.push_back(*message);
    }
  }
  // What a session does with one publish from the unit.
  void publish(const std::string& topic, std::string bytes, bool retain) {
    TopicValues& values = connections_->values;
    values.note_wire_receipt(bytes.size(), retain);
    auto text = check_payload(std::move(bytes));
    ASSERT_TRUE(text);
    ASSERT_TRUE(values.store_received_value({"d1", topic}, std::move(*text), retain));
  }

  // Outlives the console's state, which the base fixture holds until its end.
  static ManualClock& shared_clock() {
    static ManualClock clock;
    return clock;
  }
  ManualClock& clock_ = shared_clock();
  std::shared_ptr<DeviceConnections> connections_ = std::make_shared<DeviceConnections>(clock_);
  BridgeClient client_;
};

TEST_F(SessionsThroughBridge, AScriptedPublishReachesThePageAsOneDeviceDataBatch) {
  EXPECT_EQ(
      ok("subscribe_device_topics",
         {{"deviceId", "d1"}, {"topics", {"sts/i/temp", "ui/deviceNickname"}}, {"owner", "main"}}),
      nullptr);
  set_connection_state(*connections_, app_.events(), "d1", "AHU", true, "Unit is connected");
  EXPECT_EQ(json::parse(next_event("device_connected")["payload"].get<std::string>())["seq"], 1);

  publish("sts/i/temp", R"({"value":21.5,"unit":"°C"})", true);
  publish("sts/i/temp", R"({"value":21.6,"unit":"°C"})", true);  // coalesced with the first
  publish("ui/deviceNickname", "Roof \"north\"", false);
  const auto at = clock_.epoch_millis();
  clock_.advance(std::chrono::milliseconds(250));

  std::string raw;
  const json event = next_event("device_data_batch", &raw);
  ASSERT_TRUE(event["payload"].is_string());  // JSON text, as the page expects
  const std::string text = event["payload"];
  const json batch = json::parse(text);
  expect_page_reads(batch);
  EXPECT_EQ(text, R"({"batches":[{"deviceId":"d1","updates":[{"live":true,)"
                  R"("payload":"{\"value\":21.6,\"unit\":\"°C\"}","receivedAt":)" +
                      std::to_string(at) +
                      R"(,"receivedSequence":2,"retain":true,"revision":2,"source":"mqtt",)"
                      R"("topic":"sts/i/temp"},{"live":true,"payload":"Roof \"north\"",)"
                      R"("receivedAt":)" +
                      std::to_string(at) +
                      R"(,"receivedSequence":3,"retain":false,"revision":3,"source":"mqtt",)"
                      R"("topic":"ui/deviceNickname"}]}],"critical":[]})");
  EXPECT_NE(raw.find(R"("event":"device_data_batch")"), std::string::npos);

  EXPECT_EQ(
      ok("get_topic_values", {{"deviceId", "d1"}, {"topics", {"ui/deviceNickname", "sts/i/none"}}}),
      json::parse(R"([["ui/deviceNickname","Roof \"north\""]])"));
  EXPECT_EQ(ok("get_device_connection_states"), R"([["d1",true]])");
  EXPECT_EQ(ok("emit_all_device_connection_events"), nullptr);
  EXPECT_EQ(json::parse(next_event("device_connected")["payload"].get<std::string>())["reason"],
            "state snapshot");

  EXPECT_EQ(ok("unsubscribe_device_topics",
               {{"deviceId", "d1"}, {"topics", {"sts/i/temp"}}, {"owner", "main"}}),
            nullptr);
  const json released = next_event("device_topics_released")["payload"];
  EXPECT_EQ(released,
            json::parse(R"({"deviceId":"d1","releasedRevision":4,"topics":["sts/i/temp"]})"));
}

TEST_F(SessionsThroughBridge, TheOtherCommandsAnswerThroughTheBridgeToo) {
  EXPECT_EQ(ok("resubscribe_device_topics", {{"deviceId", "d1"}}), nullptr);
  EXPECT_EQ(ok("subscribe_system_topics", {{"topics", {"cfg/i/displayInCelsius"}}}), nullptr);
  EXPECT_EQ(ok("refresh_device_alarms"), nullptr);
  publish("note/i/active", R"([{"level":"MAJOR"}])", true);
  EXPECT_EQ(ok("get_current_alarms"), nullptr);
  EXPECT_EQ(next_event("device_alarms_updated")["payload"],
            R"({"alarms":[{"alarm_type":"major","level":"MAJOR"}],"deviceId":"d1"})");
  const json refused =
      client_.call("subscribe_device_topics",
                   {{"deviceId", "d9"}, {"topics", {"sts/i/temp"}}, {"owner", "main"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "Device not found");
}

TEST_F(SessionsThroughBridge, ToleranceProfileMetadataRefreshAndDisconnectCommands) {
  EXPECT_EQ(ok("set_network_tolerance_profile", {{"profile", "SLOW-VPN"}}), "slow");
  const json profile = json::parse(ok("get_network_tolerance_profile").get<std::string>());
  EXPECT_EQ(profile["profile"], "slow");
  EXPECT_EQ(profile["disconnectSeconds"], 45);
  const json refused = client_.call("set_network_tolerance_profile", {{"profile", " lan"}});
  EXPECT_EQ(refused["ok"], false) << refused.dump();

  // No broker serves the unit yet: the four metadata topics are held and queued.
  EXPECT_EQ(ok("refresh_device_metadata", {{"deviceId", "d1"}}), nullptr);
  for (const char* topic :
       {"Corvane/version/app", "Corvane/version/app/appID", "ui/login", "ui/deviceNickname"}) {
    EXPECT_TRUE(connections_->topic_owners.contains({"d1", topic})) << topic;
  }
  EXPECT_EQ(client_.call("refresh_device_metadata", {{"deviceId", "nobody"}})["ok"], false);

  connections_->link_states.insert("d1", new_link_state(*connections_, true));
  EXPECT_EQ(ok("disconnect_device", {{"deviceId", "d1"}}), nullptr);
  const json event = json::parse(next_event("device_disconnected")["payload"].get<std::string>());
  EXPECT_EQ(event["id"], "d1");
  EXPECT_EQ(event["name"], "AHU");
  EXPECT_EQ(event["connected"], false);
  EXPECT_EQ(event["error"], "Disconnected");
  EXPECT_FALSE(connections_->link_states.contains("d1"));
  EXPECT_FALSE(connections_->topic_owners.contains({"d1", "ui/login"}));

  // The reconnect back-off reads the network flag the area keeps in the shared state.
  auto network = app_.state().find<NetworkAvailability>();
  ASSERT_NE(network, nullptr);
  const auto& available = app_.state().find<MqttSessions>()->hooks().network_available;
  ASSERT_TRUE(available);
  EXPECT_TRUE(available());
  network->set_available(false);
  EXPECT_FALSE(available());
}

}  // namespace
}  // namespace corvane::sessions::testing
