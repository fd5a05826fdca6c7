// The supervision area's commands in the running console's dispatcher, through the
// loopback bridge.

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/manual_clock.hpp"
#include "groups/groups_service.hpp"
#include "sessions/device_connections.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/sessions_area.hpp"
#include "supervise/supervise_area.hpp"
#include "unit/app/bridge_fixture.hpp"
#include "unit/groups/service_fixture.hpp"

namespace corvane::supervise::testing {
namespace {

using corvane::testing::BridgeClient;
using corvane::testing::BridgeFixture;
using nlohmann::json;

class SupervisionThroughBridge : public BridgeFixture {
 protected:
  void SetUp() override {
    app_.state().manage(std::make_shared<sessions::DeviceConnections>(clock_));
    app_.services().load_groups = []() -> Result<std::string> { return R"({"groups":[]})"; };
    sessions::register_sessions_area(app_, dispatcher_);
    register_supervise_area(app_, dispatcher_);
    app_.state().find<Supervision>()->lookup =
        [](const std::string& id) -> std::optional<records::Device> {
      if (id != "d1") return std::nullopt;
      records::Device device;
      device.id = "d1";
      device.ip_address = "127.0.0.5";
      return device;
    };
    start();
    ASSERT_EQ(client_.open(port(), "main", token()), 101);
  }

  ManualClock clock_;
  BridgeClient client_;
};

TEST_F(SupervisionThroughBridge, StatusHealthAndDiscoveryAnswerThroughTheBridge) {
  EXPECT_EQ(client_.call("get_otg_device_status")["value"], false);

  json missing = client_.call("get_device_mqtt_health", {{"deviceId", "gone"}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"], "Selected device is no longer available");
  // The broker's client connected again by itself twice.
  auto& tasks = app_.state().find<sessions::MqttSessions>()->connection_tasks();
  for (int i = 0; i < 2; ++i) tasks.note_client_reconnect("127.0.0.5");
  json health = client_.call("get_device_mqtt_health", {{"deviceId", "d1"}});
  ASSERT_EQ(health["ok"], true) << health.dump();
  // The keys as they came on the wire.
  const std::string& wire = client_.last_text;
  EXPECT_LT(wire.find("brokerProgressAgeMs"), wire.find("brokerReconnects"));
  EXPECT_LT(wire.find("brokerReconnects"), wire.find("\"connected\""));
  EXPECT_LT(wire.find("silenceLimitMs"), wire.find("trackedTopics"));
  EXPECT_EQ(health["value"]["transport"], "disconnected");
  EXPECT_EQ(health["value"]["brokerReconnects"], 2);

  ::setenv("CORVANE_DISCOVERY_MOCK", "10.0.0.5:unit-a:S1,10.0.0.7:unit-c", 1);
  json started = client_.call("start_device_discovery");
  ::unsetenv("CORVANE_DISCOVERY_MOCK");
  // In a test run mDNS cannot reach its group, so the scan is over at once, and the start
  // says why; the mock unit comes first, as an object.
  ASSERT_EQ(started["ok"], false) << started.dump();
  EXPECT_TRUE(started["error"].get<std::string>().starts_with(
      "The network scan could not run: mDNS unavailable: "))
      << started.dump();
  std::vector<json> events = client_.seen;
  for (int i = 0; i < 5 && events.size() < 2; ++i) {
    auto next = client_.next(std::chrono::seconds(15));
    if (!next) break;
    events.push_back(*next);
  }
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "corvane_device_found");
  EXPECT_EQ(events[0]["payload"]["hostname"], "unit-a");
  EXPECT_EQ(events[1]["event"], "corvane_discovery_done");
  EXPECT_TRUE(events[1]["payload"].is_null());
  EXPECT_EQ(client_.call("stop_device_discovery")["ok"], true);
}

// With the console's groups store behind it: a unit saved after the last load of the
// groups file is found, and one deleted since is reported gone.
class HealthOfSavedUnits : public BridgeFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(groups_.service().ensure_groups_key());
    app_.state().manage(groups_.shared());
    app_.state().manage(std::make_shared<sessions::DeviceConnections>(clock_));
    app_.services().load_groups = []() -> Result<std::string> { return R"({"groups":[]})"; };
    sessions::register_sessions_area(app_, dispatcher_);
    register_supervise_area(app_, dispatcher_);
    start();
    ASSERT_EQ(client_.open(port(), "main", token()), 101);
  }

  void save(std::vector<std::string> ids) {
    records::Group group;
    group.id = "g1";
    group.name = "Plant Room";
    for (auto& id : ids) {
      records::Device device;
      device.id = id;
      device.name = id;
      device.ip_address = "127.0.0.5";
      group.devices.push_back(device);
    }
    records::GroupsData data;
    data.groups.push_back(group);
    ASSERT_TRUE(groups_.store().save_groups_file(data));
  }

  groups::testing::ServiceFixture groups_;
  ManualClock clock_;
  BridgeClient client_;
};

TEST_F(HealthOfSavedUnits, FindsAUnitSavedSinceTheLastLoadAndNotOneDeleted) {
  save({"d1"});
  json health = client_.call("get_device_mqtt_health", {{"deviceId", "d1"}});
  ASSERT_EQ(health["ok"], true) << health.dump();
  EXPECT_EQ(health["value"]["transport"], "disconnected");

  // The lookup reads the groups as saved since: the deleted unit is gone, the new one found.
  save({"d2"});
  json gone = client_.call("get_device_mqtt_health", {{"deviceId", "d1"}});
  EXPECT_EQ(gone["error"], "Selected device is no longer available") << gone.dump();
  EXPECT_EQ(client_.call("get_device_mqtt_health", {{"deviceId", "d2"}})["ok"], true);
}

}  // namespace
}  // namespace corvane::supervise::testing
