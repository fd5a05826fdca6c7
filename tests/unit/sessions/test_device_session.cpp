// A broker session against mosquitto with mutual TLS and the simulated unit, on the
// manual clock: connect and live values in the cache, readiness and link quality, a
// quiet agent unit connected at its first pulse answer, the periodic check of the saved
// login, rejected payloads, messages over the packet limit read past without a
// reconnect, a reconnect of the client inside a cycle that brings every subscription
// back once, a fault that keeps ending the connection backing off (also with other
// details each time), a broker that closes each connection it accepted or never answers
// the connect told of once, the profile's connect time-out held by the session's client,
// the page's subscriptions on the first connection sent once, broker restart with
// back-off and resubscription (told nothing when it comes right after the unit
// connected), a device disconnected on a shared broker that stays so until a connect
// asks for it, a device disconnected while the session waits to dial again, a restart or
// connect of every unit while it waits that leaves one session, TLS and CONNACK refusals
// the page is told of once (a refused certificate heard as a reset or as an alert,
// scripted), a black-holed link ending in "Network timeout", the disconnect that leaves
// no task behind, and the shutdown that leaves nothing of a session running.

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "sessions/connect_device_broker.hpp"
#include "sessions/connect_tasks.hpp"
#include "sessions/connection_reports.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/session_commands.hpp"
#include "sessions/shutdown.hpp"
#include "sessions/subscriptions.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "unit/sessions/console_options.hpp"
#include "unit/sessions/session_fixture.hpp"

namespace corvane::sessions::testing {
namespace {

using corvane::testing::BrokerUser;
using corvane::testing::FakeBroker;
using corvane::testing::FaultProxy;
using corvane::testing::MosquittoBroker;
using corvane::testing::SimulatedUnit;
using corvane::testing::SimulatedUnitOptions;
using corvane::testing::TempDir;
using corvane::testing::TestCerts;

const BrokerUser k_console{"console", "console-pw"};
const BrokerUser k_unit{"unit", "unit-pw"};

class DeviceSessionTest : public SessionsFixture {
 protected:
  // `unit_ip` runs the broker and the unit; the console dials `dial_ip` (a proxy in
  // front of the broker, or the broker itself).
  // This file's peer addresses: 127.R.93.n, one n for each test.
  static std::string ip(int n) { return corvane::testing::test_ip(93, n); }

  void start_peers(const std::string& unit_ip, const std::string& dial_ip) {
    certs_ = corvane::testing::generate_certs(dir_.path() / "certs", {unit_ip});
    broker_ = std::make_unique<MosquittoBroker>(
        dir_.path() / "broker", *certs_, unit_ip, std::vector<BrokerUser>{k_console, k_unit},
        std::vector<std::string>{"--subscription-log", subscription_log().string()});
    unit_ip_ = unit_ip;
    start_unit();
    SessionHooks& hooks = sessions_->hooks();
    hooks.build_options = console_broker_options(*certs_, k_console);
    hooks.update_device_metadata =
        [this](std::string id,
               records::DeviceMetadataUpdate update) -> boost::asio::awaitable<Status> {
      std::lock_guard lock(metadata_mutex_);
      metadata_.emplace_back(std::move(id), std::move(update));
      co_return Status{};
    };
    records::Device d1 = device("d1", dial_ip);
    d1.username = "admin";
    d1.password = saved_password_;
    set_groups({d1});
    d1_ = d1;
  }

  // The unit publishes its retained topics when it starts.
  void start_unit() {
    unit_.reset();
    SimulatedUnitOptions o;
    o.broker_user = k_unit;
    o.logins = {{"admin", "admin-pw", 2}};
    o.rate = 5;
    unit_ = std::make_unique<SimulatedUnit>(dir_.path() / "unit", *certs_, unit_ip_, o);
  }

  void connect() {
    // An owned data topic, queued until the broker connects.
    ASSERT_TRUE(run(subscribe_device_topics_or_queue(
        *sessions_, "d1", {"sts/i/temp", std::string(k_audit_topic)}, "page")));
    ASSERT_TRUE(run(connect_device_broker(sessions_, d1_, d1_.ip_address)));
  }

  bool tick_until(const std::function<bool()>& done, int seconds = 30) {
    return testing::tick_until(clock_, done, seconds);
  }
  // The back-off's seconds pass quickly: a refusal on loopback takes milliseconds. While
  // a client dials or holds a connection, the clock runs only ten times as fast as real
  // time, so that a slow handshake (in a sanitizer build) stays within the connect
  // time-out instead of being told as a broker that does not answer.
  bool hurry_until(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      const bool connecting = connections().clients_by_broker.size() > 0;
      clock_.advance(250ms);
      std::this_thread::sleep_for(connecting ? 25ms : 5ms);
    }
    return done();
  }
  bool connected(const std::string& id = "d1") {
    auto state = connections().link_states.get(id);
    return state && state->connected;
  }
  bool announced(const std::string& id) const {
    const auto connects = events_.named("device_connected");
    return std::any_of(connects.begin(), connects.end(),
                       [&](const json& e) { return e["id"] == id && e["connected"] == true; });
  }
  // Every event from the `from`th on that names the device ("<name> <payload>").
  std::vector<std::string> told_of(const std::string& id, std::size_t from) const {
    std::vector<std::string> told;
    const auto all = events_.all();
    for (std::size_t i = from; i < all.size(); ++i) {
      const std::string text = all[i].parsed().dump();
      if (text.find('"' + id + '"') != std::string::npos) told.push_back(all[i].name + " " + text);
    }
    return told;
  }
  // The device's reconnect attempts, none without a link state.
  std::uint32_t reconnect_attempts(const std::string& id = "d1") {
    const auto state = connections().link_states.get(id);
    return state ? state->reconnect_attempts : 0;
  }
  // Moves the clock in small steps until the session waits to dial again, so that it is
  // caught early in its wait; the attempts it counts then.
  std::uint32_t step_into_the_wait() {
    for (int i = 0; i < 300 && reconnect_attempts() == 0; ++i) {
      clock_.advance(100ms);
      std::this_thread::sleep_for(10ms);
    }
    return reconnect_attempts();
  }
  bool has_value(const std::string& topic) { return values().has_cached_value({"d1", topic}); }

  std::vector<std::pair<std::string, records::DeviceMetadataUpdate>> metadata() {
    std::lock_guard lock(metadata_mutex_);
    return metadata_;
  }

  std::filesystem::path subscription_log() const { return dir_.path() / "subscriptions.log"; }
  // What the console's clients subscribed on the broker ("<qos> <topic>"), from line
  // `from` of the broker's log on; `lines` is set to the log's length.
  std::set<std::string> console_subscriptions(std::size_t from, std::size_t* lines = nullptr) {
    std::set<std::string> subscribed;
    std::ifstream log(subscription_log());
    std::size_t n = 0;
    for (std::string line; std::getline(log, line); ++n) {
      std::istringstream fields(line);
      std::string time, client, qos, topic;
      fields >> time >> client >> qos >> topic;
      if (n < from || !client.starts_with(unit_ip_ + "-") || topic.empty()) continue;
      subscribed.insert(qos + " " + topic);
    }
    if (lines) *lines = n;
    return subscribed;
  }
  // The CONNECTs of the console's clients the broker logged.
  std::size_t console_connects() const {
    std::ifstream log(subscription_log());
    std::size_t n = 0;
    for (std::string line; std::getline(log, line);) {
      n += line.find("New client connected") != std::string::npos &&
           line.find(" as " + unit_ip_ + "-") != std::string::npos;
    }
    return n;
  }
  // A session of d1 on the scripted broker at `at` in `mode`.
  std::unique_ptr<FakeBroker> start_fake_broker(const std::string& at, const std::string& mode) {
    if (!certs_) {
      certs_ = corvane::testing::generate_certs(dir_.path() / "certs", {at});
      sessions_->hooks().build_options = console_broker_options(*certs_, k_console);
    }
    d1_ = saved_device("d1", at);
    set_groups({d1_});
    return std::make_unique<FakeBroker>(*certs_, at, mode);
  }
  // The scripted broker's lines so far, reading for `wait` at most.
  static std::vector<std::string> lines_of(FakeBroker& broker, std::chrono::milliseconds wait) {
    std::vector<std::string> lines;
    while (auto line = broker.process().wait_line("", wait)) lines.push_back(*line);
    return lines;
  }
  static bool has_alarm(const std::vector<json>& events, const std::string& id) {
    return std::any_of(events.begin(), events.end(),
                       [&](const json& e) { return e.dump().find(id) != std::string::npos; });
  }

  static constexpr std::string_view k_audit_topic = "sts/i/importExport/audit/log";
  TempDir dir_;
  std::mutex metadata_mutex_;
  std::vector<std::pair<std::string, records::DeviceMetadataUpdate>> metadata_;
  std::string unit_ip_;
  std::optional<TestCerts> certs_;
  std::unique_ptr<MosquittoBroker> broker_;
  std::unique_ptr<SimulatedUnit> unit_;
  records::Device d1_;
  std::string saved_password_ = "admin-pw";
};

TEST_F(DeviceSessionTest, ConnectsValidatesAndStoresLiveValuesWithLinkQuality) {
  start_peers(ip(1), ip(1));
  connect();
  ASSERT_TRUE(tick_until([&] { return connected() && has_value("sts/i/temp"); }));
  // The saved login passed the unit's record: no refusal was reported.
  EXPECT_TRUE(events_.named("device:credentials-invalid").empty());
  // Metadata of the unit is stored for the device; the guard is gone once subscribed.
  EXPECT_TRUE(has_value("Corvane/version/app"));
  EXPECT_FALSE(sessions_->tables().connecting_ips.contains(ip(1)));
  ASSERT_FALSE(events_.named("device_quality_updated").empty());
  const json quality = events_.named("device_quality_updated").front();
  EXPECT_EQ(quality["deviceId"], "d1");
  EXPECT_TRUE(quality["rttMs"].is_number_unsigned());
  const auto boot = events_.named("device_boot_status");
  ASSERT_FALSE(boot.empty());
  EXPECT_EQ(
      boot.back().dump(),
      R"({"deviceId":"d1","deviceName":"unit d1","message":"Unit is connected","status":"ready"})");
  // The pulse reached the unit as the console's own publish.
  EXPECT_TRUE(tick_until([&] {
    for (const auto& line : unit_->recorded()) {
      if (json::parse(line)["topic"] == "ui/ws/ping") {
        return json::parse(line)["payload"] == R"({"id":"d1","pulse":true})";
      }
    }
    return false;
  }));
  // The connect went into the device's record with what the unit told about itself.
  {
    const auto written = metadata();
    const auto connect = std::find_if(written.begin(), written.end(),
                                      [](const auto& w) { return w.second.connected.has_value(); });
    ASSERT_NE(connect, written.end());
    const auto& [id, update] = *connect;
    EXPECT_EQ(id, "d1");
    EXPECT_EQ(update.connected, true);
    EXPECT_TRUE(update.stamp_last_seen);
    EXPECT_EQ(update.role, 2);
    EXPECT_TRUE(update.version.has_value());
    EXPECT_FALSE(update.nickname.has_value());
  }
  // An audit record is cached with its structured change payloads masked; a nickname
  // goes into the record alone.
  unit_->command(
      std::string("publish ") + std::string(k_audit_topic) +
      R"( {"changes":[{"payload":"  {\"pw\":\"s3cret\"}","key":"a"},{"payload":"plain words"}]})");
  unit_->command("publish ui/deviceNickname Boiler room");
  ASSERT_TRUE(tick_until(
      [&] {
        const auto written = metadata();
        return has_value(std::string(k_audit_topic)) &&
               std::any_of(written.begin(), written.end(),
                           [](const auto& w) { return w.second.nickname == "Boiler room"; });
      },
      10));
  EXPECT_EQ(*values().cached_value({"d1", std::string(k_audit_topic)}),
            R"({"changes":[{"key":"a","payload":"--"},{"payload":"plain words"}]})");
  for (const auto& [id, update] : metadata()) {
    if (update.nickname) {
      EXPECT_FALSE(update.connected.has_value() || update.version.has_value());
    }
  }
  // A second connect while the session serves the address only attaches.
  ASSERT_TRUE(run(connect_device_broker(sessions_, d1_, d1_.ip_address)));
  EXPECT_EQ(sessions_->tables().tasks.size(), 1u);

  // The periodic check reads the saved login anew: a password changed in the file since
  // refuses the device against the unit's record it holds.
  d1_.password = "changed-pw";
  set_groups({d1_});
  ASSERT_TRUE(tick_until([&] { return !events_.named("device:credentials-invalid").empty(); }, 15));
  EXPECT_EQ(
      events_.named("device:credentials-invalid").front().dump(),
      R"({"deviceId":"d1","deviceName":"unit d1","reason":"Invalid credentials","status":"invalid"})");
  EXPECT_TRUE(events_.named("device:access-revoked").empty());
  EXPECT_EQ(disconnect_reasons("d1").back(), "Invalid credentials");
}

TEST_F(DeviceSessionTest, AWrongSavedLoginIsRefusedAndNoValuesAreStored) {
  saved_password_ = "old-password";
  start_peers(ip(8), ip(8));
  connect();
  // A wrong password is refused at once: it gets no power-cycle grace.
  ASSERT_TRUE(tick_until([&] { return !events_.named("device:credentials-invalid").empty(); }));
  const json refused = events_.named("device:credentials-invalid").front();
  EXPECT_EQ(
      refused.dump(),
      R"({"deviceId":"d1","deviceName":"unit d1","reason":"Invalid credentials","status":"invalid"})");
  // The boot status follows the refusal from the session's thread: waited for, bounded.
  EXPECT_TRUE(eventually([&] {
    const auto boot = events_.named("device_boot_status");
    return !boot.empty() && boot.back()["status"] == "invalid_credentials";
  }));
  // The unit keeps publishing; nothing of it is kept and the device never connects.
  EXPECT_FALSE(tick_until([&] { return has_value("sts/i/temp") || connected(); }, 5));
  EXPECT_TRUE(events_.named("device_connected").empty());
}

TEST_F(DeviceSessionTest, AgentRejectionsAreActedOnOnceAndAValidVerdictBringsTheUnitBack) {
  start_peers(ip(7), ip(7));
  d1_.auth_mode = records::AuthMode::corvane_auth;
  set_groups({d1_});
  std::atomic<bool> session_valid{true};
  std::atomic<bool> login_holds{true};
  std::atomic<int> checks{0};
  SessionHooks& hooks = sessions_->hooks();
  hooks.session_role = [&](const std::string&) -> std::optional<std::uint32_t> {
    if (session_valid) return 1;
    return std::nullopt;
  };
  hooks.check_stored_login = [&](std::string) -> boost::asio::awaitable<AgentVerdict> {
    ++checks;
    if (login_holds) co_return AgentVerdict{};
    co_return AgentVerdict{AgentVerdict::Kind::invalid, "UNAUTHORIZED", "User locked", 0};
  };
  // A valid unit session stands for the login: no record check is needed.
  connect();
  ASSERT_TRUE(tick_until([&] { return connected() && has_value("sts/i/temp"); }));

  session_valid = false;
  login_holds = false;
  const int before = checks;
  ASSERT_TRUE(tick_until([&] { return checks >= before + 2; }));  // two rejections in a row
  EXPECT_FALSE(connected());
  const auto refused = events_.named("device:credentials-invalid");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(
      refused[0].dump(),
      R"({"deviceId":"d1","deviceName":"unit d1","reason":"User locked","source":"corvane-auth","status":"invalid"})");
  int signed_out = 0;
  for (const auto& event : events_.named("device_disconnected")) {
    signed_out += event.dump().find("Sign in required") != std::string::npos;
  }
  EXPECT_EQ(signed_out, 1);

  session_valid = true;
  login_holds = true;
  ASSERT_TRUE(tick_until([&] { return connected(); }));
  ASSERT_TRUE(tick_until([&] { return !events_.named("device:credentials-valid").empty(); }));
  EXPECT_EQ(events_.named("device:credentials-valid").front().dump(), R"({"deviceId":"d1"})");
}

// A unit that signs in through its agent and sends no values: its unit session stands
// for the values, so the first pulse answer connects it; neither a value nor the agent's
// check of the login (unavailable here) is waited for.
TEST_F(DeviceSessionTest, AQuietAgentUnitIsConnectedAtItsFirstPulseAnswer) {
  start_peers(ip(19), ip(19));
  unit_->command("silence on");
  unit_->command("retain note/i/active");  // no retained alarm list either: no data at all
  d1_.auth_mode = records::AuthMode::corvane_auth;
  set_groups({d1_});
  SessionHooks& hooks = sessions_->hooks();
  hooks.session_role = [](const std::string&) -> std::optional<std::uint32_t> { return 3; };
  hooks.check_stored_login = [](std::string) -> boost::asio::awaitable<AgentVerdict> {
    co_return AgentVerdict{AgentVerdict::Kind::unavailable, "TIMEOUT", "No answer", 0};
  };
  ASSERT_TRUE(run(connect_device_broker(sessions_, d1_, d1_.ip_address)));
  ASSERT_TRUE(tick_until([&] { return !events_.named("device_connected").empty(); }, 10));
  EXPECT_TRUE(connected());
  EXPECT_FALSE(sessions_->tables().last_publish_at.contains("d1")) << "the unit sent a value";
  // Connected at the first round trip: no second one came before it.
  const auto names = events_.names();
  const auto first_quality = std::find(names.begin(), names.end(), "device_quality_updated");
  const auto connect = std::find(names.begin(), names.end(), "device_connected");
  ASSERT_NE(connect, names.end());
  EXPECT_EQ(std::count(names.begin(), connect, "device_quality_updated"), 1);
  EXPECT_LT(first_quality, connect);
}

TEST_F(DeviceSessionTest, OversizedAndNonUtf8PayloadsAreDroppedCountedAndNotifiedOnce) {
  start_peers(ip(2), ip(2));
  connect();
  ASSERT_TRUE(tick_until([&] { return connected(); }));
  unit_->command("oversized sts/i/temp");
  unit_->command("non-utf8 sts/i/temp");
  ASSERT_TRUE(tick_until([&] { return sessions_->tables().rejected_payloads.load() == 2; }, 5))
      << sessions_->tables().rejected_payloads.load();
  const auto errors = events_.named("mqtt_data_error");
  ASSERT_EQ(errors.size(), 1u);  // the second falls in the 10 s window
  EXPECT_EQ(errors[0]["bytes"], 900001);
  EXPECT_EQ(errors[0]["error"],
            "MQTT payload exceeds the supported 900000-byte limit; previous data is stale");
  // Whatever is cached is a value the unit sent in order, never the refused bytes.
  if (auto cached = values().cached_value({"d1", "sts/i/temp"})) {
    EXPECT_LT(cached->size(), 100u);
  }
}

// Messages over the 4 MiB packet limit, retained on a subscribed topic and on the
// alarms: the client reads past each and acknowledges it, the page is told once for each
// topic, and the connection stays up, with the unit's other values still flowing.
TEST_F(DeviceSessionTest, RetainedMessagesOverThePacketLimitAreToldOnceAndNeverReconnect) {
  start_peers(ip(12), ip(12));
  connect();
  ASSERT_TRUE(tick_until([&] { return connected() && has_value("sts/i/temp"); }));
  std::size_t mark = 0;
  (void)console_subscriptions(0, &mark);
  const std::size_t connects = console_connects();
  ASSERT_EQ(connects, 1u);

  const std::size_t five_mib = 5 * 1024 * 1024;
  unit_->command("oversized-retained sts/i/temp " + std::to_string(five_mib));
  unit_->command("oversized-retained note/i/active " + std::to_string(five_mib));
  const auto told = [&](const std::string& topic) {
    const auto errors = events_.named("mqtt_data_error");
    return std::count_if(errors.begin(), errors.end(),
                         [&](const json& e) { return e["topic"] == topic; });
  };
  ASSERT_TRUE(eventually([&] { return told("sts/i/temp") && told("note/i/active"); }, 20s));
  for (const json& error : events_.named("mqtt_data_error")) {
    EXPECT_EQ(error["bytes"], five_mib);
    EXPECT_EQ(error["deviceId"], "d1");
    EXPECT_EQ(error["error"],
              "MQTT payload exceeds the supported 900000-byte limit; previous data is stale");
  }
  // Thirty seconds of the session's clock: no CONNECT, no new subscription, no drop,
  // while the other values keep coming.
  const std::size_t drops = events_.named("device_disconnected").size();
  values().forget_topic_value({"d1", "sts/i/temp"});
  EXPECT_FALSE(tick_until([&] { return console_connects() > connects; }, 30));
  EXPECT_TRUE(has_value("sts/i/temp"));
  EXPECT_TRUE(console_subscriptions(mark).empty());
  EXPECT_EQ(events_.named("device_disconnected").size(), drops);
  EXPECT_EQ(sessions_->connection_tasks().client_reconnects(ip(12)), 0u);
  EXPECT_EQ(told("sts/i/temp"), 1);
  EXPECT_EQ(told("note/i/active"), 1);
  EXPECT_TRUE(connected());

  // An alarm raised afterwards still reaches the page.
  unit_->command(R"(publish note/i/active [{"id":"A-42","message":"Filter dirty"}])");
  EXPECT_TRUE(
      tick_until([&] { return has_alarm(events_.named("device_alarms_updated"), "A-42"); }, 10));
}

// A broker that sends a packet no client can read past, once: the client connects
// again by itself, and each connection subscribes every topic of the session once, the
// metadata, a topic queued for this cycle alone, an owned and a system topic. (A topic
// unsubscribed and subscribed again asks for its retained value anew: that is no
// second subscription.)
TEST_F(DeviceSessionTest, AReconnectOfTheClientSubscribesEveryTopicOfTheSessionOnceAgain) {
  auto broker = start_fake_broker(ip(15), "malformed-once");
  run(subscribe_system_topics(*sessions_, {"cfg/i/displayInCelsius"}));
  // Owned, and queued before the broker connects.
  ASSERT_TRUE(run(subscribe_device_topics_or_queue(*sessions_, "d1", {"sts/i/temp"}, "page")));
  connections().queued_subscriptions.upsert(
      "d1", [](std::set<std::string>& queued) { queued.insert("sts/i/queued"); });
  ::testing::internal::CaptureStdout();
  const bool started = static_cast<bool>(run(connect_device_broker(sessions_, d1_, ip(15))));
  // connection -> "<qos> <topic>" in the order they came
  std::vector<std::vector<std::string>> connections_seen;
  std::set<std::string> asked_anew;
  const auto take = [&](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      if (line.starts_with("connect ")) {
        connections_seen.emplace_back();
        asked_anew.clear();
      }
      if (connections_seen.empty()) continue;
      if (line.starts_with("unsubscribe ")) asked_anew.insert(line.substr(12));
      if (!line.starts_with("subscribe ")) continue;
      const std::string subscribed = line.substr(10);
      if (asked_anew.erase(subscribed.substr(subscribed.find(' ') + 1)) == 0)
        connections_seen.back().push_back(subscribed);
    }
  };
  const bool reconnected = tick_until(
      [&] {
        take(lines_of(*broker, 10ms));
        return connections_seen.size() == 2 && connections_seen[1].size() >= 9;
      },
      15);
  take(lines_of(*broker, 300ms));
  std::fflush(stdout);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started);
  ASSERT_TRUE(reconnected) << connections_seen.size() << "\n" << printed;
  const std::multiset<std::string> once = {
      "0 Corvane/version/app",   "0 Corvane/version/app/appID", "1 Corvane/IP",   "0 ui/login",
      "0 note/i/active",         "0 ui/deviceNickname",         "0 sts/i/queued", "0 sts/i/temp",
      "0 cfg/i/displayInCelsius"};
  for (const auto& subscribed : connections_seen) {
    EXPECT_EQ(std::multiset<std::string>(subscribed.begin(), subscribed.end()), once);
  }
  // Logged once, with its cause.
  const std::string logged = "MQTT client reconnected to broker " + ip(15) + " after: ";
  const auto at = printed.find(logged);
  ASSERT_NE(at, std::string::npos) << printed;
  EXPECT_EQ(printed.find(logged, at + 1), std::string::npos) << printed;
  EXPECT_NE(printed.find("Invalid QoS 3 in PUBLISH packet", at), std::string::npos) << printed;
  EXPECT_EQ(sessions_->connection_tasks().client_reconnects(ip(15)), 1u);
}

// The same fault on every connection: the second time the cycle ends and backs off, so
// the broker is dialled a few times a minute, not ten times a second, and the page is
// told once. The same fault with other details each time (an acknowledgement of another
// packet id) is one cause: it backs off too, told once in its own words.
TEST_F(DeviceSessionTest, AFaultThatKeepsEndingTheConnectionBacksOffAndIsToldOnceInItsOwnWords) {
  const std::string at = ip(16);
  struct Case {
    const char* mode;
    const char* told;
  };
  const Case cases[] = {
      {"malformed",
       "The unit's broker keeps sending what this console cannot read, and the connection ends "
       "each time; the console reconnects with back-off. MQTT state error: Invalid QoS 3 in "
       "PUBLISH packet"},
      {"unsolicited",
       "The unit's broker keeps acknowledging packets this console never sent, and the "
       "connection ends each time; the console reconnects with back-off. MQTT state error: "
       "unsolicited PUBACK for packet id 1002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    events_.clear();
    auto broker = start_fake_broker(at, c.mode);
    ASSERT_TRUE(run(connect_device_broker(sessions_, d1_, at)));
    std::size_t connects = 0;
    (void)tick_until(
        [&] {
          for (const std::string& line : lines_of(*broker, 10ms))
            connects += line.starts_with("connect ");
          return false;
        },
        40);
    EXPECT_GE(connects, 3u);
    EXPECT_LE(connects, 6u);
    const auto told = events_.named("mqtt_connection_error");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["deviceId"], "d1");
    EXPECT_EQ(told[0]["error"], c.told);
    run(disconnect_device(*sessions_, "d1"));
    ASSERT_TRUE(hurry_until([&] { return sessions_->tables().tasks.size() == 0; }));
  }
}

// A broker that accepts the connection and closes it at once, one that never answers
// the connect, and one that trickles its CONNACK past the connect time-out: the back-off
// goes on, and the page is told once what to check, however often it tries again.
TEST_F(DeviceSessionTest, ABrokerThatClosesAtOnceOrNeverAnswersIsToldOnceWithWhatToCheck) {
  const std::string at = ip(31);
  const std::string unanswered =
      "The unit's broker did not answer the connect within the network tolerance profile's ";
  const std::string check_profile =
      " s; check the network tolerance profile and the unit's load. Network timeout";
  struct Case {
    const char* mode;
    std::string begins;
    std::string ends;
  };
  const Case cases[] = {
      {"accept-close",
       "The unit's broker closed the connection right after accepting it; check the broker's "
       "connection limits and rules, and any proxy or bridge in the path. I/O error: ",
       ""},
      {"no-connack", unanswered, check_profile},
      {"trickle-connack", unanswered, check_profile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    events_.clear();
    auto broker = start_fake_broker(at, c.mode);
    ASSERT_TRUE(run(connect_device_broker(sessions_, d1_, at)));
    // Ten seconds of the session's clock for each real second: a connect on loopback
    // stays well within its time-out.
    std::size_t connects = 0;
    const auto attempts = [&] { return connections().link_states.get("d1")->reconnect_attempts; };
    for (int i = 0; i < 1200 && attempts() < 3; ++i) {
      clock_.advance(250ms);
      for (const std::string& line : lines_of(*broker, 25ms))
        connects += line.starts_with("connect ");
    }
    ASSERT_GE(attempts(), 3u);
    for (const std::string& line : lines_of(*broker, 100ms))
      connects += line.starts_with("connect ");
    EXPECT_GE(connects, 3u);
    EXPECT_LE(connects, 5u);
    const auto told = events_.named("mqtt_connection_error");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["deviceId"], "d1");
    const std::string text = told[0]["error"];
    EXPECT_TRUE(text.starts_with(c.begins)) << text;
    EXPECT_TRUE(text.ends_with(c.ends)) << text;
    EXPECT_FALSE(connected());
    run(disconnect_device(*sessions_, "d1"));
    ASSERT_TRUE(hurry_until([&] { return sessions_->tables().tasks.size() == 0; }));
  }
}

// A broker that answers the connect 5.5 s (of the session's clock) after it came: the
// wan and slow profiles wait for it, lan gives up at its 5 s. The automatic profile gives
// up at 5 s once, and the trouble has it wait the wan profile's 8 s on the next attempt.
// (The back-off after a time-out takes a second at least: no new attempt comes before
// the answer.)
TEST_F(DeviceSessionTest, TheProfilesConnectTimeOutHoldsForTheClientOfTheSession) {
  const std::string at = ip(21);
  struct Case {
    const char* profile;
    std::vector<bool> answered;  // per attempt: the CONNACK reached the client in time
  };
  // The automatic profile first, while its degraded window is still closed.
  const Case cases[] = {
      {"auto", {false, true}}, {"lan", {false}}, {"wan", {true}}, {"slow", {true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    ASSERT_TRUE(sessions_->tolerance().parse_network_tolerance_profile(c.profile));
    auto broker = start_fake_broker(at, "held-connack");
    ASSERT_TRUE(run(connect_device_broker(sessions_, d1_, at)));
    for (std::size_t attempt = 0; attempt < c.answered.size(); ++attempt) {
      SCOPED_TRACE(attempt);
      // The back-off before a later attempt passes on the clock.
      bool dialled = false;
      for (int i = 0; i < 200 && !dialled; ++i) {
        dialled = broker->process().wait_line("connect ", 20ms).has_value();
        if (!dialled && attempt > 0) clock_.advance(250ms);
      }
      ASSERT_TRUE(dialled);
      for (int i = 0; i < 22; ++i) {
        clock_.advance(250ms);
        std::this_thread::sleep_for(5ms);
      }
      std::this_thread::sleep_for(50ms);  // a client that timed out has hung up meanwhile
      broker->process().send_line("connack");
      bool subscribed = false;
      for (const std::string& line : lines_of(*broker, 1000ms)) {
        ASSERT_FALSE(line.starts_with("connect ")) << "dialled again before the answer";
        subscribed = subscribed || line.starts_with("subscribe ");
      }
      EXPECT_EQ(subscribed, c.answered[attempt]);
    }
    run(disconnect_device(*sessions_, "d1"));
    ASSERT_TRUE(hurry_until([&] { return sessions_->tables().tasks.size() == 0; }));
  }
}

// The page subscribes while the session makes its first connection: the metadata refresh
// of an added unit, topics of its own, one the session subscribes too, and the system
// topics. Every topic goes out once on that connection, whoever asked for it first.
TEST_F(DeviceSessionTest, ThePagesSubscriptionsOnTheFirstConnectionGoOutOnceEach) {
  auto broker = start_fake_broker(ip(32), "normal");
  ASSERT_TRUE(run(connect_device_broker(sessions_, d1_, ip(32))));
  ASSERT_TRUE(broker->process().wait_line("connect ", 10s));
  ASSERT_TRUE(run(refresh_device_metadata(*sessions_, "d1")));
  ASSERT_TRUE(
      run(subscribe_device_topics_or_queue(*sessions_, "d1", {"sts/i/temp", "ui/login"}, "main")));
  run(subscribe_system_topics(*sessions_, {"cfg/i/displayInCelsius"}));
  std::multiset<std::string> filters;
  for (const std::string& line : lines_of(*broker, 500ms)) {
    ASSERT_FALSE(line.starts_with("connect ")) << "a second connection";
    if (line.starts_with("subscribe ")) filters.insert(line.substr(10));
  }
  const std::multiset<std::string> once = {"0 Corvane/version/app", "0 Corvane/version/app/appID",
                                           "1 Corvane/IP",          "0 ui/login",
                                           "0 note/i/active",       "0 ui/deviceNickname",
                                           "0 sts/i/temp",          "0 cfg/i/displayInCelsius"};
  EXPECT_EQ(filters, once);

  // The unit's last configuration result is asked for anew each time: only a fresh
  // subscribe brings the broker's retained copy again.
  for (int ask = 0; ask < 2; ++ask) {
    ASSERT_TRUE(run(subscribe_device_topics_or_queue(*sessions_, "d1", {"sts/i/gc/configResult"},
                                                     "configApply")));
  }
  std::size_t asked = 0;
  for (const std::string& line : lines_of(*broker, 500ms)) {
    if (line.starts_with("subscribe ")) {
      EXPECT_EQ(line, "subscribe 0 sts/i/gc/configResult");
      ++asked;
    }
  }
  EXPECT_EQ(asked, 2u);
}

// The configuration page takes a unit's points in one request, and lets go of them in one
// when it leaves. They go out in SUBSCRIBEs of at most 64 filters, in their order, each
// once; a filter the broker refuses (0x80 in its place of the SUBACK) costs its own topic
// only: the others of its packet bring their values, the connection stays, and the
// refused topic stays held. Letting go goes out in as few UNSUBSCRIBEs.
TEST_F(DeviceSessionTest, ThePagesTopicsGoOutInFewPacketsAndARefusedFilterCostsOnlyItsTopic) {
  auto broker = start_fake_broker(ip(33), "deny");
  std::vector<std::string> topics;
  for (int i = 0; i < 150; ++i) topics.push_back("sts/i/point/" + std::to_string(i));
  topics.insert(topics.begin() + 10, "denied/a");
  topics.insert(topics.begin() + 100, "denied/b");
  const std::vector<std::vector<std::string>> expected = {
      {topics.begin(), topics.begin() + 64},
      {topics.begin() + 64, topics.begin() + 128},
      {topics.begin() + 128, topics.end()}};
  // The packets of one kind ("SUBSCRIBE" or "UNSUBSCRIBE") the broker read, each as the
  // list of its filters, and the CONNECTs.
  std::vector<std::vector<std::string>> packets;
  std::size_t connects = 0;
  const auto take = [&](const std::string& kind) {
    for (const std::string& line : lines_of(*broker, 10ms)) {
      connects += line.starts_with("connect ");
      if (line.starts_with(kind + " ")) packets.emplace_back();
      const std::string filter_line = kind == "SUBSCRIBE" ? "subscribe " : "unsubscribe ";
      if (!line.starts_with(filter_line) || packets.empty()) continue;
      std::string filter = line.substr(filter_line.size());
      if (kind == "SUBSCRIBE") filter = filter.substr(filter.find(' ') + 1);  // past the QoS
      packets.back().push_back(std::move(filter));
    }
  };
  const auto page_packets = [&] {
    std::vector<std::vector<std::string>> page;
    for (const auto& packet : packets) {
      if (packet.front() == topics.front() || !page.empty()) page.push_back(packet);
    }
    return page;
  };

  // A live value, for the unit to read connected.
  ASSERT_TRUE(run(subscribe_device_topics_or_queue(*sessions_, "d1", {"sts/i/temp"}, "page")));
  ASSERT_TRUE(run(connect_device_broker(sessions_, d1_, ip(33))));
  ASSERT_TRUE(tick_until([&] {
    take("SUBSCRIBE");
    return connected();
  }));
  // The session's own topics went out together.
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.front().size(), std::size(k_session_metadata_topics));
  ASSERT_TRUE(run(subscribe_device_topics_or_queue(*sessions_, "d1", topics, "configUI")));
  ASSERT_TRUE(tick_until([&] {
    take("SUBSCRIBE");
    const auto page = page_packets();
    return !page.empty() && page.back().back() == topics.back();
  }));
  EXPECT_EQ(page_packets(), expected);
  ASSERT_TRUE(tick_until([&] {
    return std::all_of(topics.begin(), topics.end(), [&](const std::string& topic) {
      return topic.starts_with("denied/") || has_value(topic);
    });
  }));
  for (const char* refused : {"denied/a", "denied/b"}) {
    EXPECT_FALSE(has_value(refused));
    EXPECT_EQ(connections().topic_owners.get({"d1", refused}), std::set<std::string>{"configUI"});
  }
  take("SUBSCRIBE");
  EXPECT_EQ(connects, 1u);

  // Released while the unit is connected: the broker subscriptions end.
  packets.clear();
  ASSERT_TRUE(run(unsubscribe_device_topics(*sessions_, "d1", topics, "configUI")));
  ASSERT_TRUE(tick_until([&] {
    take("UNSUBSCRIBE");
    return !packets.empty() && packets.back().back() == topics.back();
  }));
  EXPECT_EQ(packets, expected);
  EXPECT_EQ(connects, 1u);
}

TEST_F(DeviceSessionTest, BrokerRestartBacksOffReconnectsAndResubscribes) {
  start_peers(ip(3), ip(3));
  connect();
  ASSERT_TRUE(tick_until([&] { return connected() && has_value("sts/i/temp"); }));
  broker_->stop();
  ASSERT_TRUE(tick_until([&] { return !connected(); }, 10));
  ASSERT_TRUE(
      tick_until([&] { return connections().link_states.get("d1")->reconnect_attempts >= 1; }, 5));
  broker_->restart();
  start_unit();  // the broker keeps no retained values across a restart
  // The back-off runs on the manual clock; the new cycle subscribes the owned topic again.
  values().forget_topic_value({"d1", "sts/i/temp"});
  ASSERT_TRUE(tick_until([&] { return connected() && has_value("sts/i/temp"); }, 40));
  EXPECT_EQ(connections().link_states.get("d1")->reconnect_attempts, 0u);
  EXPECT_EQ(sessions_->tables().tasks.size(), 1u);
}

// The unit's broker restarts moments after the unit connected (validated, values
// flowing), as a unit does after "Apply Config": the close comes within seconds of the
// CONNACK, and the page is told nothing; the session connects again once it is back.
TEST_F(DeviceSessionTest, ABrokerRestartedRightAfterTheUnitConnectedIsToldNothing) {
  start_peers(ip(22), ip(22));
  connect();
  const Clock::TimePoint dialled = clock_.now();
  // The clock stands still meanwhile: the restart comes well within 5 s of the CONNACK.
  ASSERT_TRUE(eventually([&] { return connected() && has_value("sts/i/temp"); }, 20s));
  ASSERT_EQ(clock_.now(), dialled);
  broker_->stop();
  ASSERT_TRUE(eventually([&] { return !connected(); }, 10s));
  broker_->restart();
  start_unit();
  ASSERT_TRUE(tick_until([&] { return connected(); }, 40));
  for (const char* told : {"mqtt_connection_error", "mqtt_auth_error"}) {
    EXPECT_TRUE(events_.named(told).empty()) << events_.named(told).front().dump();
  }
}

TEST_F(DeviceSessionTest, AGroupsFileThatCannotBeLoadedNeverEndsTheSession) {
  start_peers(ip(11), ip(11));
  connect();
  ASSERT_TRUE(tick_until([&] { return connected() && has_value("sts/i/temp"); }));
  // The file is set aside: every load fails from now on. The periodic login checks find
  // nothing to say about the device and the session goes on.
  set_groups_failure(GroupsLoadError{false, "Groups file set aside"});
  const auto drops = [&] { return events_.named("device_disconnected").size(); };
  const std::size_t before = drops();
  EXPECT_FALSE(tick_until([&] { return drops() > before; }, 25));
  EXPECT_TRUE(connected());

  // A broker restart: the disconnect marks nobody from the file and ends nothing; the
  // unit is validated again from the logins the session read last.
  broker_->stop();
  ASSERT_TRUE(tick_until([&] { return !connected(); }, 10));
  broker_->restart();
  start_unit();
  values().forget_topic_value({"d1", "sts/i/temp"});
  ASSERT_TRUE(tick_until([&] { return connected() && has_value("sts/i/temp"); }, 40));
  EXPECT_EQ(sessions_->tables().tasks.size(), 1u);
  EXPECT_TRUE(sessions_->connection_tasks().has_task(ip(11)));
}

const std::string k_client_certificate_refused =
    "The unit's broker refused this console's client certificate (issuer unknown to it); "
    "check MQTT_CLIENT_CRT_FILE and MQTT_CLIENT_KEY_FILE. TLS error: ";
const std::string k_closed_during_handshake =
    "The unit's broker closed the connection during the TLS handshake (it may refuse this "
    "console's client certificate); check MQTT_CLIENT_CRT_FILE. ";

// Wrong TLS material of each kind: the page is told which side refused and what to
// check, once for each kind of refusal however often the back-off tries again. A broker
// that refuses our certificate either sends its alert or, under TLS 1.3, may be heard only
// as the end of the connection before CONNACK, whichever reaches us first: the end of the
// connection is told once no alert has come for a while, and an alert that comes later is
// told after it (the scripted broker below pins each order).
TEST_F(DeviceSessionTest, ATlsRefusalReachesThePageOnceWithTheSideAndTheSetting) {
  start_peers(ip(13), ip(13));
  const std::string unverified =
      "This console could not verify the unit's broker certificate; check MQTT_CA_FILE. TLS "
      "error: certificate verify failed: ";
  const std::string& refused = k_client_certificate_refused;
  const std::string& closed = k_closed_during_handshake;
  struct Case {
    const char* name;
    std::filesystem::path ca, cert, key;
    std::vector<std::string> says;  // the kinds it may be told as, in this order
  };
  const Case cases[] = {
      {"a CA that did not sign the broker's certificate",
       certs_->foreign_ca(),
       certs_->client_cert(),
       certs_->client_key(),
       {unverified}},
      {"a client certificate of a CA the broker does not know",
       certs_->ca(),
       certs_->foreign_client_cert(),
       certs_->foreign_client_key(),
       {closed, refused}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    sessions_->hooks().build_options = console_broker_options(c.ca, c.cert, c.key, k_console);
    ASSERT_TRUE(run(connect_device_broker(sessions_, d1_, d1_.ip_address)));
    const auto told = [&] { return events_.named("mqtt_connection_error"); };
    ASSERT_TRUE(hurry_until([&] { return !told().empty(); }));
    // Three more attempts after their back-off add no report of a kind already told, and
    // none told out of order, whether its alert or the end of the handshake came first.
    ASSERT_TRUE(
        hurry_until([&] { return connections().link_states.get("d1")->reconnect_attempts >= 4; }));
    auto next_kind = c.says.begin();
    for (const json& event : told()) {
      EXPECT_EQ(event["deviceId"], "d1");
      const std::string text = event["error"];
      const auto kind = std::find_if(
          next_kind, c.says.end(), [&](const std::string& says) { return text.starts_with(says); });
      ASSERT_NE(kind, c.says.end()) << "told twice, out of order or unknown: " << text;
      next_kind = kind + 1;
    }
    EXPECT_FALSE(connected());
    // The session ends after the back-off under way.
    run(disconnect_device(*sessions_, "d1"));
    ASSERT_TRUE(hurry_until([&] { return sessions_->tables().tasks.size() == 0; }));
  }
}

// The two ways a broker that refuses our client certificate is heard, scripted: a reset
// that overtakes its alert (told as the hedged end of the handshake, once its window has
// passed without an alert) and the alert itself (the definite refusal). The definite
// refusal may follow the hedged text, once; nothing follows the definite one. The clock
// moves only while the session waits for its next attempt, so the window is the
// session's own however slowly an attempt goes.
TEST_F(DeviceSessionTest, AResetOrAnAlertOfARefusedCertificateIsToldOnceEachInItsOrder) {
  const std::string at = ip(19);
  const auto broker = start_fake_broker(at, "tls-refusal");
  const std::string& refused = k_client_certificate_refused;
  const std::string& closed = k_closed_during_handshake;
  struct Phase {
    const char* refusal;            // how the broker refuses each hello of the phase
    int hellos;                     // how many; 0: until `told` has been told
    std::vector<std::string> told;  // how the texts told so far begin
  };
  struct Case {
    const char* name;
    std::vector<Phase> phases;
  };
  const Case cases[] = {
      {"resets only", {{"reset", 0, {closed}}, {"reset", 2, {closed}}}},
      {"the alert once the hedged text was told",
       {{"reset", 0, {closed}}, {"alert", 2, {closed, refused}}, {"reset", 2, {closed, refused}}}},
      {"the alert within the hedged text's window",
       {{"reset", 1, {}}, {"alert", 1, {refused}}, {"reset", 4, {refused}}}},
      {"the alert first", {{"alert", 2, {refused}}, {"reset", 4, {refused}}}},
  };
  const auto told = [&] { return events_.named("mqtt_connection_error"); };
  int case_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A device of its own: each case starts at the first back-off.
    const records::Device device = saved_device("c" + std::to_string(++case_number), at);
    set_groups({device});
    const auto attempts = [&] {
      const auto state = connections().link_states.get(device.id);
      return state ? state->reconnect_attempts : 0;
    };
    const auto attempt_under_way = [&] { return connections().clients_by_broker.contains(at); };
    events_.clear();
    const Clock::TimePoint started = clock_.now();
    std::optional<Clock::TimePoint> hedged_told_at;
    std::uint32_t hellos_refused = 0;  // each one ends an attempt
    for (const Phase& phase : c.phases) {
      SCOPED_TRACE(phase.refusal);
      // Set while the session waits for its next attempt (or before the first).
      broker->process().send_line(phase.refusal);
      ASSERT_TRUE(broker->process().wait_line("ok"));
      if (&phase == &c.phases.front()) {
        ASSERT_TRUE(run(connect_device_broker(sessions_, device, at)));
      }
      for (int hello = 0;
           phase.hellos == 0 ? told().size() < phase.told.size() : hello < phase.hellos; ++hello) {
        ASSERT_LT(hello, 20) << "never told";
        for (int step = 0;; ++step) {
          ASSERT_LT(step, 2000) << "no attempt";
          if (attempt_under_way()) {
            ASSERT_TRUE(broker->process().wait_line("refused", 10s));
            break;
          }
          // An attempt may also have come and gone between two looks.
          if (broker->process().wait_line("refused", 5ms)) break;
          clock_.advance(250ms);
        }
        // The session takes the refusal in and waits for its next attempt.
        ++hellos_refused;
        ASSERT_TRUE(
            eventually([&] { return attempts() >= hellos_refused && !attempt_under_way(); }));
        const std::vector<json> events = told();
        if (!hedged_told_at && std::any_of(events.begin(), events.end(), [&](const json& e) {
              return e["error"].get<std::string>().starts_with(closed);
            })) {
          hedged_told_at = clock_.now();
        }
      }
      const std::vector<json> events = told();
      ASSERT_EQ(events.size(), phase.told.size());
      for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["deviceId"], device.id);
        const std::string text = events[i]["error"];
        EXPECT_TRUE(text.starts_with(phase.told[i])) << text;
      }
    }
    // The hedged text waited for its window.
    if (hedged_told_at) {
      EXPECT_GE(*hedged_told_at - started, ConnectionReports::k_hedged_window);
    }
    run(disconnect_device(*sessions_, device.id));
    ASSERT_TRUE(hurry_until([&] { return sessions_->tables().tasks.size() == 0; }));
  }
}

// A broker that refuses the CONNECT with return code 2 (client id rejected; the client
// tests cover 1 too) is tried again only after the back-off, like an unavailable one.
TEST_F(DeviceSessionTest, ARefusedClientIdBacksOffLikeAnUnavailableBroker) {
  const std::string at = ip(14);
  certs_ = corvane::testing::generate_certs(dir_.path() / "certs", {at});
  sessions_->hooks().build_options = console_broker_options(*certs_, k_console);
  d1_ = saved_device("d1", at);
  set_groups({d1_});
  FakeBroker broker(*certs_, at, "connack:2");
  ::testing::internal::CaptureStdout();
  const bool started = static_cast<bool>(run(connect_device_broker(sessions_, d1_, at)));
  const bool dialled = broker.process().wait_line("connect", 10s).has_value();
  // The refusal ends the cycle at once; its back-off runs on the session's clock.
  const bool backing_off =
      eventually([&] { return connections().link_states.get("d1")->reconnect_attempts >= 1; }, 5s);
  std::fflush(stdout);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started && dialled);
  ASSERT_TRUE(backing_off);
  // Reported as a refusal, as code 3 is.
  EXPECT_NE(printed.find("[MQTT] Fatal connection error for d1: MQTT fatal error: Connection "
                         "refused, return code 2"),
            std::string::npos)
      << printed;
  // Half a second passes, in tenths (the back-off is 1 s at least): the broker is not
  // dialled again, as it would be after the 100 ms pause of a transient error.
  for (int i = 0; i < 5; ++i) advance(100ms);
  EXPECT_FALSE(broker.process().wait_line("connect", 300ms));
  EXPECT_TRUE(
      tick_until([&] { return broker.process().wait_line("connect", 10ms).has_value(); }, 10));
}

// Every refusal in the CONNACK reaches the page once, with what to check, however often
// the back-off tries again: 1 to 3 as the connection error the page shows, 4 and 5 (which
// end the session before any success) as the login refusal, naming its settings.
TEST_F(DeviceSessionTest, EveryRefusalOfTheConnectReachesThePageOnceWithWhatToCheck) {
  const std::string at = ip(17);
  struct Case {
    int code;
    const char* event;
    std::string says;
  };
  const Case cases[] = {
      {1, "mqtt_connection_error",
       "The unit's broker does not accept this console's MQTT protocol version; check that the "
       "broker supports MQTT 3.1.1. Connection refused, return code 1 (unacceptable protocol "
       "version)"},
      {2, "mqtt_connection_error", "The unit's broker rejected this console's client id \"" + at},
      {3, "mqtt_connection_error",
       "The unit's broker is not ready (it may be starting or overloaded); the console keeps "
       "trying. Connection refused, return code 3 (server unavailable)"},
      {4, "mqtt_auth_error",
       "The unit's broker refused this console's login; check MQTT_USERNAME and MQTT_PASSWORD. "
       "Connection refused, return code 4 (bad user name or password)"},
      {5, "mqtt_auth_error",
       "The unit's broker did not authorize this console: its password, or its rights on the "
       "broker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    events_.clear();
    auto broker = start_fake_broker(at, "connack:" + std::to_string(c.code));
    ASSERT_TRUE(run(connect_device_broker(sessions_, d1_, at)));
    ASSERT_TRUE(events_.wait_for(c.event, 1, 5s));
    const json told = events_.named(c.event).front();
    EXPECT_EQ(told["deviceId"], "d1");
    const std::string text = told["error"];
    EXPECT_TRUE(text.starts_with(c.says)) << text;
    if (c.code <= 3) {
      // Three more attempts after their back-off tell nothing new.
      ASSERT_TRUE(hurry_until(
          [&] { return connections().link_states.get("d1")->reconnect_attempts >= 4; }));
      EXPECT_EQ(events_.named(c.event).size(), 1u);
      run(disconnect_device(*sessions_, "d1"));
    }
    ASSERT_TRUE(hurry_until([&] { return sessions_->tables().tasks.size() == 0; }));
    EXPECT_EQ(
        events_.named("mqtt_connection_error").size() + events_.named("mqtt_auth_error").size(),
        1u);
  }
}

TEST_F(DeviceSessionTest, BlackHoledLinkEndsInNetworkTimeoutAndOpensTheDegradedWindow) {
  start_peers(ip(4), ip(5));
  FaultProxy proxy(ip(5) + ":8883", ip(4) + ":8883");
  connect();
  ASSERT_TRUE(tick_until([&] { return connected(); }));
  proxy.command("blackhole");
  ASSERT_TRUE(tick_until([&] { return !connected(); }, 20));
  EXPECT_TRUE(sessions_->tolerance().auto_degraded());
  bool timed_out = false;
  for (const auto& event : events_.named("device_disconnected")) {
    timed_out = timed_out || event.dump().find("Network timeout") != std::string::npos;
  }
  EXPECT_TRUE(timed_out);
  // The link reported its quality while it lasted, and "disconnected" at its end.
  const auto qualities = events_.named("device_quality_updated");
  ASSERT_GE(qualities.size(), 2u);
  EXPECT_EQ(qualities.back()["quality"], "disconnected");
}

TEST_F(DeviceSessionTest, DisconnectEndsTheSessionAndLeavesNoTask) {
  start_peers(ip(6), ip(6));
  connect();
  ASSERT_TRUE(tick_until([&] { return connected(); }));
  ::testing::internal::CaptureStdout();
  run(disconnect_device(*sessions_, "d1"));
  EXPECT_FALSE(connections().link_states.contains("d1"));
  EXPECT_FALSE(connections().clients_by_broker.contains(ip(6)));
  ASSERT_TRUE(tick_until([&] { return sessions_->tables().tasks.size() == 0; }, 5));
  std::fflush(stdout);
  // The close it asked for is no error of the connection.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("Fatal connection error"), std::string::npos) << printed;
  const auto events = events_.named("device_disconnected");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["error"], "Disconnected");
  // The dropped device is not brought back by the ending session.
  EXPECT_FALSE(connections().link_states.contains("d1"));
}

// Two devices saved at one address share the unit's session. The one the user
// disconnects is not brought back by the session, however often the unit answers its
// pulses, and gets nothing more of the unit; the other keeps the session and its values.
// A connect asks for it again.
TEST_F(DeviceSessionTest, ADeviceDisconnectedOnASharedBrokerStaysSoUntilAConnectAsksForIt) {
  start_peers(ip(20), ip(20));
  records::Device d2 = d1_;
  d2.id = "d2";
  d2.name = "unit d2";
  set_groups({d1_, d2});
  connect();
  ASSERT_TRUE(run(subscribe_device_topics_or_queue(*sessions_, "d2", {"sts/i/temp"}, "page")));
  ASSERT_TRUE(run(connect_device_broker(sessions_, d2, d2.ip_address)));
  ASSERT_TRUE(tick_until([&] { return announced("d1") && announced("d2"); }));

  run(disconnect_device(*sessions_, "d2"));
  const std::size_t mark = events_.all().size();
  const auto told_d2 = [&] { return told_of("d2", mark); };
  values().forget_topic_value({"d1", "sts/i/temp"});
  // Ten seconds of the session's clock: some ten pulses answered.
  EXPECT_FALSE(tick_until(
      [&] { return !told_d2().empty() || connections().link_states.contains("d2"); }, 10))
      << ::testing::PrintToString(told_d2());
  EXPECT_TRUE(connected("d1"));
  EXPECT_TRUE(has_value("sts/i/temp")) << "the other device's values stopped";
  EXPECT_TRUE(values().cached_keys_of("d2").empty());
  EXPECT_EQ(device_connection_states_text(connections()), R"([["d1",true]])");

  events_.clear();
  ASSERT_TRUE(run(connect_device_broker(sessions_, d2, d2.ip_address)));
  EXPECT_TRUE(tick_until([&] { return announced("d2") && connected("d2"); }, 10));
}

// The user disconnects a device while its unit's broker is away and the session waits
// to dial it again: out its back-off, or for the network to come back. Alone at its
// address, the device is not dialled for once the wait would have ended and the broker
// is back: the session ends, and a connect brings the device back as usual. Sharing the
// address, it stays disconnected and unannounced while the other device connects again.
struct WaitCase {
  const char* name;
  bool network_down;
  bool shared;
  int peer;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class ADisconnectWhileTheSessionWaits : public DeviceSessionTest,
                                        public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ADisconnectWhileTheSessionWaits, DialsTheBrokerForNoDisconnectedDevice) {
  const WaitCase& c = GetParam();
  start_peers(ip(c.peer), ip(c.peer));
  records::Device d2 = d1_;
  d2.id = "d2";
  d2.name = "unit d2";
  if (c.shared) set_groups({d1_, d2});
  auto network_up = std::make_shared<std::atomic<bool>>(true);
  sessions_->hooks().network_available = [network_up] { return network_up->load(); };
  connect();
  if (c.shared) {
    ASSERT_TRUE(run(connect_device_broker(sessions_, d2, d2.ip_address)));
  }
  ASSERT_TRUE(tick_until([&] { return connected("d1") && (!c.shared || connected("d2")); }));

  network_up->store(!c.network_down);
  broker_->stop();
  ASSERT_EQ(step_into_the_wait(), 1u);
  const std::string gone = c.shared ? "d2" : "d1";
  run(disconnect_device(*sessions_, gone));
  if (!c.shared) {
    // The clock stands still: the wait ends with the disconnect, not at its time.
    EXPECT_TRUE(eventually([&] { return sessions_->tables().tasks.size() == 0; }));
  }
  const std::size_t dialled = console_connects();
  const std::size_t mark = events_.all().size();
  values().forget_topic_value({"d1", "sts/i/temp"});
  broker_->restart();
  start_unit();
  network_up->store(true);

  if (c.shared) {
    ASSERT_TRUE(tick_until([&] { return connected("d1") && has_value("sts/i/temp"); }, 20));
    // Ten seconds more of the session's clock: some ten pulses answered.
    EXPECT_FALSE(tick_until(
        [&] { return !told_of("d2", mark).empty() || connections().link_states.contains("d2"); },
        10))
        << ::testing::PrintToString(told_of("d2", mark));
    EXPECT_EQ(sessions_->tables().tasks.size(), 1u);
    return;
  }
  // Well past the end of either wait.
  EXPECT_FALSE(tick_until([&] { return console_connects() > dialled; }, 10))
      << "the broker was dialled again";
  EXPECT_EQ(sessions_->tables().tasks.size(), 0u);
  EXPECT_FALSE(connections().link_states.contains("d1"));
  EXPECT_TRUE(told_of("d1", mark).empty()) << ::testing::PrintToString(told_of("d1", mark));

  connect();
  EXPECT_TRUE(tick_until([&] { return announced("d1") && connected("d1"); }, 20));
  EXPECT_EQ(console_connects(), dialled + 1);
}

INSTANTIATE_TEST_SUITE_P(Waits, ADisconnectWhileTheSessionWaits,
                         ::testing::Values(WaitCase{"BackOff", false, false, 23},
                                           WaitCase{"NetworkWait", true, false, 24},
                                           WaitCase{"BackOffOnASharedBroker", false, true, 25},
                                           WaitCase{"NetworkWaitOnASharedBroker", true, true, 26}),
                         [](const ::testing::TestParamInfo<WaitCase>& param) {
                           return std::string(param.param.name);
                         });

// The page restarts every connection, or connects every unit, while a unit's broker is
// away and the unit's session waits out its back-off. The waiting session gives way to
// the one the command starts: once the broker is back and every back-off is over, the
// unit has one session and one connection, its values come in once, and the tables hold
// the live session's entries, the ended one having removed none of them.
struct BulkCase {
  const char* name;
  bool restart;
  int peer;
};
void PrintTo(const BulkCase& c, std::ostream* os) { *os << c.name; }

class ABulkConnectWhileTheSessionBacksOff : public DeviceSessionTest,
                                            public ::testing::WithParamInterface<BulkCase> {};

TEST_P(ABulkConnectWhileTheSessionBacksOff, LeavesOneSessionAndOneConnection) {
  const BulkCase& c = GetParam();
  const std::string at = ip(c.peer);
  start_peers(at, at);
  connect();
  ASSERT_TRUE(tick_until([&] { return connected() && has_value("sts/i/temp"); }));
  broker_->stop();
  ASSERT_EQ(step_into_the_wait(), 1u);
  ASSERT_FALSE(connections().clients_by_broker.contains(at));
  const std::size_t dialled = console_connects();

  // The clock stands still: the waiting session ends with the command, not at its time.
  if (c.restart) {
    const std::string counts = run([](auto sessions) -> boost::asio::awaitable<std::string> {
      const auto done = co_await restart_all_connections(sessions);
      co_return done ? *done : "failed: " + done.error();
    }(sessions_));
    EXPECT_EQ(counts, R"({"failed":0,"restarted":1,"total":1})");
  } else {
    ASSERT_TRUE(run(connect_all_devices(sessions_)));
  }
  EXPECT_TRUE(eventually([&] { return sessions_->tables().tasks.size() == 1; }))
      << sessions_->tables().tasks.size() << " session tasks";
  EXPECT_TRUE(sessions_->connection_tasks().has_task(at));

  broker_->restart();
  start_unit();
  ASSERT_TRUE(tick_until([&] { return connected() && console_connects() > dialled; }, 40));
  unit_->command("silence on");
  // Well past the end of any back-off: nothing dials the broker again.
  EXPECT_FALSE(tick_until([&] { return console_connects() > dialled + 1; }, 40))
      << "a second session dialled the broker";
  EXPECT_EQ(sessions_->tables().tasks.size(), 1u);
  EXPECT_TRUE(connected());
  EXPECT_TRUE(connections().clients_by_broker.contains(at));
  EXPECT_TRUE(sessions_->connection_tasks().has_task(at));
  EXPECT_TRUE(sessions_->connection_tasks().loop_heartbeat(at).has_value());

  // One value of the unit comes in once. The clock stands still from here on, so that no
  // check of the session brings a retained value again; what the last ones brought has
  // come in once nothing more comes for a moment.
  const auto received = [&] { return values().counters().wire_publishes.load(); };
  std::uint64_t before = received();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(100ms);
    const std::uint64_t now = received();
    if (now == before) break;
    before = now;
  }
  unit_->command(R"(publish sts/i/temp {"value":99.5,"seq":-1})");
  ASSERT_TRUE(eventually([&] {
    return values().cached_value({"d1", "sts/i/temp"}) == R"({"value":99.5,"seq":-1})";
  }));
  EXPECT_FALSE(eventually([&] { return received() > before + 1; }, 500ms))
      << received() - before << " receipts of one publish";
}

INSTANTIATE_TEST_SUITE_P(Commands, ABulkConnectWhileTheSessionBacksOff,
                         ::testing::Values(BulkCase{"RestartAll", true, 27},
                                           BulkCase{"ConnectAll", false, 28}),
                         [](const ::testing::TestParamInfo<BulkCase>& param) {
                           return std::string(param.param.name);
                         });

// The close the console asks for while it is closing ends the connection as its own
// doing, said at info level, not as a warning with an unknown reason.
TEST_F(DeviceSessionTest, TheClosingConsolesOwnDisconnectIsLoggedAsSuch) {
  start_peers(ip(18), ip(18));
  connect();
  ASSERT_TRUE(tick_until([&] { return connected(); }));
  const auto clients = connections().clients_by_broker.get(ip(18));
  ASSERT_TRUE(clients && !clients->empty());
  ::testing::internal::CaptureStdout();
  sessions_->begin_closing();
  const Status closed = run(clients->front()->disconnect());
  // The session marks the device and backs off once it has logged the end.
  const bool backing_off =
      tick_until([&] { return connections().link_states.get("d1")->reconnect_attempts >= 1; }, 10);
  std::fflush(stdout);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(closed) << closed.error();
  ASSERT_TRUE(backing_off) << printed;
  EXPECT_NE(
      printed.find("[INFO] MQTT disconnected from broker " + ip(18) + ": the console is closing"),
      std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("MQTT disconnected from broker " + ip(18) + ": unknown"),
            std::string::npos)
      << printed;
}

TEST_F(DeviceSessionTest, TheShutdownEndsOnlyOnceNothingOfTheSessionRunsAnyMore) {
  start_peers(ip(10), ip(10));
  connect();
  ASSERT_TRUE(tick_until([&] { return connected(); }));
  // The session is caught in a slow read of the groups file when the window closes: its
  // abort can only take effect once the read is over.
  hold_next_group_load();
  ASSERT_TRUE(tick_until([&] { return group_load_held(); }, 5));
  auto tasks_left = boost::asio::co_spawn(
      boost::asio::make_strand(runtime_.executor()),
      [this]() -> boost::asio::awaitable<std::size_t> {
        co_await on_main_window_closed(*sessions_);
        co_return sessions_->tables().tasks.size();
      },
      boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return !connections().link_states.contains("d1"); }));
  (void)tasks_left.wait_for(100ms);
  release_group_load();
  ASSERT_EQ(tasks_left.wait_for(10s), std::future_status::ready);
  // The session task had ended by then, and before it the coroutines of its cycle and
  // its client's: nothing of it runs on once the shutdown is complete.
  EXPECT_EQ(tasks_left.get(), 0u);
}

}  // namespace
}  // namespace corvane::sessions::testing
