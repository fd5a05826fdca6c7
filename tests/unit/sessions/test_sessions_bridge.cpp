// The sessions area's commands in the running console's dispatcher, through the
// loopback bridge: a subscription, a scripted publish into the live data road, and the
// `device_data_batch` the page reads.

#include <set>

#include <gtest/gtest.h>

#include "core/manual_clock.hpp"
#include "mqtt/tls.hpp"
#include "records/record.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/network_availability.hpp"
#include "sessions/sessions_area.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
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
    auto data = records::from_text<records::GroupsData>(initial_groups());
    ASSERT_TRUE(data);
    auto groups = std::make_shared<const records::SavedGroups>(std::move(*data));
    app_.services().load_saved_groups = [groups]() -> records::SavedGroupsLoad { return groups; };
    register_sessions_area(app_, dispatcher_);
    start();
    ASSERT_EQ(client_.open(port(), "main", token()), 101);
    app_.services().start_mqtt_batching(app_);
    ASSERT_TRUE(eventually_asleep(3));  // the batch loop, its watchdog, the supervisor
  }
  virtual std::string initial_groups() {
    return R"({"groups":[{"id":"g1","name":"Plant",
        "devices":[{"id":"d1","name":"AHU","ip_address":"127.0.0.5"}]}]})";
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
    return next_event(client_, name, raw);
  }
  static json next_event(BridgeClient& client, const std::string& name,
                         std::string* raw = nullptr) {
    for (auto it = client.seen.begin(); it != client.seen.end(); ++it) {
      if ((*it)["event"] == name) {
        json found = *it;
        client.seen.erase(it);
        return found;
      }
    }
    for (;;) {
      auto message = client.next();
      if (!message) return json();
      if ((*message)["event"] == name) {
        if (raw) *raw = client.last_text;
        return *message;
      }
      client.seen.push_back(*message);
    }
  }
  // What a session does with one publish from the unit.
  void publish(const std::string& topic, std::string bytes, bool retain,
               const std::string& device_id = "d1") {
    TopicValues& values = connections_->values;
    values.note_wire_receipt(bytes.size(), retain);
    auto text = check_payload(std::move(bytes));
    ASSERT_TRUE(text);
    ASSERT_TRUE(values.store_received_value({device_id, topic}, std::move(*text), retain));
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

// Two units on the main page, and a pop-out window that shows one value of the first.
class PopOutThroughBridge : public SessionsThroughBridge {
 protected:
  std::string initial_groups() override {
    return R"({"groups":[{"id":"g1","name":"Plant","devices":[
        {"id":"d1","name":"AHU","ip_address":"127.0.0.5"},
        {"id":"d2","name":"RTU","ip_address":"127.0.0.6"}]}]})";
  }
  // Device ids and topics of a batch, in order.
  static std::vector<std::string> pairs_of(const json& event) {
    std::vector<std::string> out;
    const json batch = json::parse(event["payload"].get<std::string>());
    for (const json& group : batch["batches"]) {
      for (const json& update : group["updates"])
        out.push_back(group["deviceId"].get<std::string>() + " " +
                      update["topic"].get<std::string>());
    }
    return out;
  }
  static constexpr const char* k_label = "kq-widget-popup-graph-w1-d1";
};

TEST_F(PopOutThroughBridge, APopOutIsSentOnlyTheValuesItHoldsOfItsOwnUnit) {
  BridgeClient popout;
  ASSERT_EQ(popout.open(port(), k_label, token()), 101);
  ok("subscribe_device_topics",
     {{"deviceId", "d1"}, {"topics", {"sts/i/temp", "sts/i/fan"}}, {"owner", "main"}});
  ok("subscribe_device_topics",
     {{"deviceId", "d2"}, {"topics", {"sts/i/temp"}}, {"owner", "main"}});
  const json held =
      popout.call("subscribe_device_topics",
                  {{"deviceId", "d1"}, {"topics", {"sts/i/temp"}}, {"owner", k_label}});
  ASSERT_EQ(held["ok"], true) << held.dump();
  for (const char* id : {"d1", "d2"})
    set_connection_state(*connections_, app_.events(), id, id, true, "Unit is connected");

  publish("sts/i/temp", R"({"value":21.5})", false);
  publish("sts/i/fan", R"({"value":1})", false);
  publish("sts/i/temp", R"({"value":18.0})", false, "d2");
  clock_.advance(std::chrono::milliseconds(250));
  const json whole = next_event("device_data_batch");
  EXPECT_EQ(pairs_of(whole),
            (std::vector<std::string>{"d1 sts/i/temp", "d1 sts/i/fan", "d2 sts/i/temp"}));
  std::string raw;
  const json own = next_event(popout, "device_data_batch", &raw);
  EXPECT_EQ(pairs_of(own), (std::vector<std::string>{"d1 sts/i/temp"}));
  // The same record, in the same form and key order, as the main page's copy.
  const json main_update =
      json::parse(whole["payload"].get<std::string>())["batches"][0]["updates"][0];
  EXPECT_NE(own["payload"].get<std::string>().find(main_update.dump()), std::string::npos);
  EXPECT_NE(raw.find(R"("event":"device_data_batch")"), std::string::npos);

  // A tick with only the other unit's values, or values the pop-out does not hold,
  // sends the pop-out nothing: its next batch is the next value it holds.
  publish("sts/i/temp", R"({"value":18.5})", false, "d2");
  publish("sts/i/fan", R"({"value":0})", false);
  clock_.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(pairs_of(next_event("device_data_batch")),
            (std::vector<std::string>{"d2 sts/i/temp", "d1 sts/i/fan"}));
  publish("sts/i/temp", R"({"value":22.0})", false);
  clock_.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(pairs_of(next_event("device_data_batch")), (std::vector<std::string>{"d1 sts/i/temp"}));
  const json next = next_event(popout, "device_data_batch");
  EXPECT_EQ(pairs_of(next), (std::vector<std::string>{"d1 sts/i/temp"}));
  EXPECT_NE(next["payload"].get<std::string>().find("22.0"), std::string::npos);

  // Once it lets go, the pop-out is sent nothing more of the unit.
  ASSERT_EQ(popout.call("unsubscribe_device_topics",
                        {{"deviceId", "d1"}, {"topics", {"sts/i/temp"}}, {"owner", k_label}})["ok"],
            true);
  publish("sts/i/temp", R"({"value":22.5})", false);
  clock_.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(pairs_of(next_event("device_data_batch")), (std::vector<std::string>{"d1 sts/i/temp"}));
  EXPECT_EQ(popout.call("get_device_connection_states")["ok"], true);
  for (const json& message : popout.seen) EXPECT_NE(message["event"], "device_data_batch");

  // Holding values of two units, it is sent both units' values of a tick at once.
  for (const auto& [id, topic] : {std::pair{"d1", "sts/i/fan"}, std::pair{"d2", "sts/i/temp"}}) {
    ASSERT_EQ(popout.call("subscribe_device_topics",
                          {{"deviceId", id}, {"topics", {topic}}, {"owner", k_label}})["ok"],
              true);
  }
  publish("sts/i/fan", R"({"value":2})", false);
  publish("sts/i/temp", R"({"value":19.0})", false, "d2");
  clock_.advance(std::chrono::milliseconds(250));
  auto both = pairs_of(next_event(popout, "device_data_batch"));
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"d1 sts/i/fan", "d2 sts/i/temp"}));

  // A disconnect of the unit drops every holder of its topics, the pop-out's too: nothing
  // reaches it after the unit is back until it holds its topics again, which its page does
  // when it is told that the unit connected.
  ASSERT_EQ(popout.call("subscribe_device_topics",
                        {{"deviceId", "d1"}, {"topics", {"sts/i/temp"}}, {"owner", k_label}})["ok"],
            true);
  ok("disconnect_device", {{"deviceId", "d1"}});
  const json dropped = next_event(popout, "device_disconnected");
  EXPECT_EQ(json::parse(dropped["payload"].get<std::string>())["id"], "d1");
  set_connection_state(*connections_, app_.events(), "d1", "AHU", true, "Unit is connected");
  const json back = next_event(popout, "device_connected");
  EXPECT_EQ(json::parse(back["payload"].get<std::string>())["id"], "d1");
  publish("sts/i/temp", R"({"value":23.0})", false);
  clock_.advance(std::chrono::milliseconds(250));
  popout.seen.clear();
  EXPECT_EQ(popout.call("get_device_connection_states")["ok"], true);
  for (const json& message : popout.seen) EXPECT_NE(message["event"], "device_data_batch");
  ASSERT_EQ(popout.call("subscribe_device_topics",
                        {{"deviceId", "d1"}, {"topics", {"sts/i/temp"}}, {"owner", k_label}})["ok"],
            true);
  publish("sts/i/temp", R"({"value":23.5})", false);
  clock_.advance(std::chrono::milliseconds(250));
  const json again = next_event(popout, "device_data_batch");
  EXPECT_EQ(pairs_of(again), (std::vector<std::string>{"d1 sts/i/temp"}));
  EXPECT_NE(again["payload"].get<std::string>().find("23.5"), std::string::npos);
  popout.close();
}

// Three saved units, each with its own broker; the third broker is down at first.
class ConnectCommandsThroughBridge : public SessionsThroughBridge {
 protected:
  using TestCerts = corvane::testing::TestCerts;
  using MosquittoBroker = corvane::testing::MosquittoBroker;
  using SimulatedUnit = corvane::testing::SimulatedUnit;

  static std::string ip(int n) { return corvane::testing::test_ip(91, n); }

  std::string initial_groups() override {
    json devices = json::array();
    for (int n = 1; n <= 3; ++n) {
      devices.push_back({{"id", "d" + std::to_string(n)},
                         {"name", "AHU " + std::to_string(n)},
                         {"ip_address", ip(n)},
                         {"username", "admin"},
                         {"password", "admin-pw"},
                         {"auth_mode", "legacy"}});
    }
    return json{{"groups", {{{"id", "g1"}, {"name", "Plant"}, {"devices", devices}}}}}.dump();
  }

  void SetUp() override {
    SessionsThroughBridge::SetUp();
    certs_ = corvane::testing::generate_certs(dir_.path() / "certs", {ip(1), ip(2), ip(3)});
    auto material = mqtt::parse_tls_material(corvane::testing::read_file(certs_->ca()),
                                             corvane::testing::read_file(certs_->client_cert()),
                                             corvane::testing::read_file(certs_->client_key()));
    ASSERT_TRUE(material);
    auto tls = mqtt::make_tls_context(*material);
    ASSERT_TRUE(tls);
    app_.state().find<MqttSessions>()->hooks().build_options =
        [tls = *tls](const std::string& id, std::string host, std::uint16_t port) {
          mqtt::MqttOptions options;
          options.client_id = id;
          options.host = std::move(host);
          options.port = port;
          options.user_name = "console";
          options.password = "console-pw";
          options.tls = tls;
          options.verify_server_name = false;
          return Result<mqtt::MqttOptions>(std::move(options));
        };
    for (int n = 1; n <= 2; ++n) start_unit(n);
    ticker_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ticking_) clock_.advance(std::chrono::milliseconds(100));
      }
    });
  }
  void TearDown() override {
    ticker_ = {};
    SessionsThroughBridge::TearDown();
  }

  // `data_topics`: what the unit measures (none: its usual two).
  void start_unit(int n, std::vector<std::string> data_topics = {}) {
    units_[n].reset();
    brokers_[n].reset();
    const std::vector<corvane::testing::BrokerUser> users = {{"console", "console-pw"},
                                                             {"unit", "unit-pw"}};
    brokers_[n] = std::make_unique<MosquittoBroker>(dir_.path() / ("broker" + std::to_string(n)),
                                                    *certs_, ip(n), users);
    corvane::testing::SimulatedUnitOptions o;
    o.broker_user = users[1];
    o.logins = {{"admin", "admin-pw", 2}};
    o.rate = 5;
    o.data_topics = std::move(data_topics);
    units_[n] = std::make_unique<SimulatedUnit>(dir_.path() / ("unit" + std::to_string(n)), *certs_,
                                                ip(n), o);
  }

  bool connected(const std::string& id) {
    const auto state = connections_->link_states.get(id);
    return state && state->connected;
  }
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Every event of that name seen so far, its JSON text payload parsed.
  std::vector<json> events_named(const std::string& name) {
    std::vector<json> found;
    for (const json& message : client_.seen) {
      if (message["event"] == name)
        found.push_back(json::parse(message["payload"].get<std::string>()));
    }
    return found;
  }

  corvane::testing::TempDir dir_;
  std::optional<TestCerts> certs_;
  std::unique_ptr<MosquittoBroker> brokers_[4];
  std::unique_ptr<SimulatedUnit> units_[4];
  std::atomic<bool> ticking_{true};
  std::jthread ticker_;
};

TEST_F(ConnectCommandsThroughBridge, ConnectAllRepairTheFailedUnitAndRestartAll) {
  // `broker` and `port` are required but choose nothing: each unit at its address, 8883.
  EXPECT_EQ(ok("connect_all_devices", {{"broker", "ignored"}, {"port", 1883}}), nullptr);
  EXPECT_EQ(events_named("mqtt_connection_start").at(0), json({{"totalDevices", 3}}));
  EXPECT_EQ(events_named("mqtt_connection_complete").at(0), json({{"totalDevices", 3}}));
  // A success means the session task started: the unit's state comes later.
  const auto started = events_named("mqtt_connection_success");
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0], json({{"deviceId", "d1"}, {"deviceName", "AHU 1"}, {"status", "started"}}));
  ASSERT_TRUE(wait_until([&] { return connected("d1") && connected("d2"); }));
  EXPECT_FALSE(connected("d3"));
  EXPECT_EQ(ok("get_device_connection_states").get<std::string>().find(R"(["d3",false])") !=
                std::string::npos,
            true);

  // The third unit's broker comes up; the repair finds its session without progress. The
  // clock is held so the old session cannot reach the broker before the repair.
  ticking_ = false;
  start_unit(3);
  client_.seen.clear();
  auto repair =
      std::async(std::launch::async, [&] { return client_.call("reconnect_failed_devices"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ticking_ = true;
  const json repaired = repair.get();
  ASSERT_EQ(repaired["ok"], true) << repaired.dump();
  const std::string summary = repaired["value"];
  // Keys in ascending order; reasons keyed by broker address. Depending on where the
  // failing session was (retrying, or backing off without a client) it stalled or had
  // no runtime.
  const json parsed = json::parse(summary);
  const std::string reason = parsed["reasons"][ip(3)];
  EXPECT_TRUE(reason == "stale_progress" || reason == "missing_runtime") << summary;
  EXPECT_EQ(summary, R"({"connected_devices":0,"failed_to_start_brokers":0,"reasons":{")" + ip(3) +
                         R"(":")" + reason +
                         R"("},"started_brokers":1,"targeted_brokers":1,"targeted_devices":1})");
  const auto progress = events_named("reconnect_progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0]["phase"], "starting");
  EXPECT_EQ(progress[1]["phase"], "complete");
  ASSERT_TRUE(wait_until([&] { return connected("d3"); }));
  EXPECT_TRUE(connected("d1") && connected("d2"));

  // Restart-all: every session torn down and started once more.
  client_.seen.clear();
  EXPECT_EQ(ok("restart_all_broker_connections"), R"({"failed":0,"restarted":3,"total":3})");
  std::vector<std::string> restarting;
  for (const json& event : events_named("device_disconnected")) {
    if (event["error"] == "Broker connection restarting") restarting.push_back(event["id"]);
  }
  EXPECT_EQ(restarting, (std::vector<std::string>{"d1", "d2", "d3"}));
  EXPECT_EQ(events_named("mqtt_connection_success").size(), 3u);
  ASSERT_TRUE(wait_until([&] { return connected("d1") && connected("d2") && connected("d3"); }));
  auto sessions = app_.state().find<MqttSessions>();
  EXPECT_EQ(sessions->tables().tasks.size(), 3u);

  // One unit by hand: connecting a connected device announces it again; a reconnect
  // tears its broker down and brings it back.
  client_.seen.clear();
  const json d1 = json::parse(initial_groups())["groups"][0]["devices"][0];
  EXPECT_EQ(ok("connect_device_command", {{"device", d1}, {"broker", ip(1)}, {"port", 1883}}),
            nullptr);
  ASSERT_FALSE(events_named("device_connected").empty());
  EXPECT_EQ(events_named("device_connected").back()["id"], "d1");
  EXPECT_EQ(sessions->tables().tasks.size(), 3u);  // nothing new was started
  EXPECT_EQ(ok("reconnect_device", {{"deviceId", "d2"}}), nullptr);
  EXPECT_FALSE(connected("d2"));
  ASSERT_TRUE(wait_until([&] { return connected("d2"); }));
  const json missing = client_.call("reconnect_device", {{"deviceId", "d9"}});
  EXPECT_EQ(missing["error"], "Device d9 not found");
}

// The page connects every unit, then restarts every connection, while the third unit's
// broker is down and its session waits out its back-off (the clock held meanwhile). Each
// command leaves the unit one session: once its broker is up and every back-off is over,
// each address has one session task with its entries in the tables.
TEST_F(ConnectCommandsThroughBridge, BulkCommandsWhileAUnitBacksOffLeaveItOneSession) {
  auto sessions = app_.state().find<MqttSessions>();
  const auto backing_off = [&] {
    const auto state = connections_->link_states.get("d3");
    return state && state->reconnect_attempts >= 1 &&
           !connections_->clients_by_broker.contains(ip(3));
  };
  EXPECT_EQ(ok("connect_all_devices", {{"broker", "ignored"}, {"port", 1883}}), nullptr);
  ASSERT_TRUE(wait_until([&] { return connected("d1") && connected("d2") && backing_off(); }));
  ticking_ = false;
  // A dial under way when the clock stopped is refused at once; then the session waits.
  ASSERT_TRUE(wait_until(backing_off));

  EXPECT_EQ(ok("connect_all_devices", {{"broker", "ignored"}, {"port", 1883}}), nullptr);
  EXPECT_TRUE(
      wait_until([&] { return sessions->tables().tasks.size() == 3; }, std::chrono::seconds(5)))
      << sessions->tables().tasks.size() << " session tasks";

  // The restart tears down while the clock is held (the link states go last), then waits
  // on the clock before it connects again.
  auto restart = std::async(std::launch::async,
                            [&] { return client_.call("restart_all_broker_connections"); });
  const bool torn_down = wait_until([&] { return !connections_->link_states.contains("d1"); });
  ticking_ = true;  // also when it failed: the restart would wait for ever
  EXPECT_TRUE(torn_down);
  const json restarted = restart.get();
  EXPECT_EQ(restarted["value"], R"({"failed":0,"restarted":3,"total":3})") << restarted.dump();

  start_unit(3);
  ASSERT_TRUE(wait_until([&] { return connected("d1") && connected("d2") && connected("d3"); }));
  // Forty seconds of the clock: past the end of any back-off.
  const Clock::TimePoint until = clock_.now() + std::chrono::seconds(40);
  ASSERT_TRUE(wait_until([&] { return clock_.now() >= until; }));
  EXPECT_EQ(sessions->tables().tasks.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(connections_->clients_by_broker.contains(ip(n))) << n;
    EXPECT_TRUE(sessions->connection_tasks().has_task(ip(n))) << n;
  }
  EXPECT_TRUE(connected("d3"));
}

// The configuration page takes a unit's points in one request through the bridge: every
// one of them brings its value to the page, and letting go releases them all.
TEST_F(ConnectCommandsThroughBridge, APageThatTakesManyTopicsAtOnceGetsTheValueOfEach) {
  std::vector<std::string> points;
  for (int i = 0; i < 150; ++i) points.push_back("sts/i/point/" + std::to_string(i));
  start_unit(1, points);
  const json d1 = json::parse(initial_groups())["groups"][0]["devices"][0];
  EXPECT_EQ(ok("connect_device_command", {{"device", d1}, {"broker", ip(1)}, {"port", 1883}}),
            nullptr);
  ASSERT_TRUE(wait_until([&] { return connected("d1"); }));
  EXPECT_EQ(ok("subscribe_device_topics",
               {{"deviceId", "d1"}, {"topics", points}, {"owner", "configUI"}}),
            nullptr);
  std::set<std::string> missing(points.begin(), points.end());
  const auto read_batch = [&](const json& message) {
    if (message["event"] != "device_data_batch") return;
    const json batch = json::parse(message["payload"].get<std::string>());
    for (const json& group : batch["batches"]) {
      if (group["deviceId"] != "d1") continue;
      for (const json& update : group["updates"]) {
        missing.erase(update["topic"].get<std::string>());
      }
    }
  };
  for (const json& message : client_.seen) read_batch(message);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!missing.empty() && std::chrono::steady_clock::now() < end) {
    if (auto message = client_.next(std::chrono::seconds(20))) read_batch(*message);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " points without a value, first "
                               << *missing.begin();

  EXPECT_EQ(ok("unsubscribe_device_topics",
               {{"deviceId", "d1"}, {"topics", points}, {"owner", "configUI"}}),
            nullptr);
  const json released = next_event("device_topics_released")["payload"];
  EXPECT_EQ(released["deviceId"], "d1");
  EXPECT_EQ(released["topics"], json(points));
}

}  // namespace
}  // namespace corvane::sessions::testing
