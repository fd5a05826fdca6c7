// The connection commands through the loopback bridge against mosquitto with mutual
// TLS, the simulated unit (whose recorder keeps each message's QoS and retain flag) and
// the simulated authentication agent: adding units through the agent with a good, a
// wrong and a two-factor login, recovery codes, publishing (also a burst of QoS 2 writes,
// and to a broker that answers QoS 2 with PUBACK), the role lookup of a quiet legacy unit,
// and the validated edit that moves a device's session.

#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "auth/auth_commands.hpp"
#include "connect/login_validation.hpp"
#include "connect_fixture.hpp"
#include "sessions/connect_device_broker.hpp"
#include "sessions/connection_state.hpp"
#include "support/peers.hpp"
#include "unit/mqtt/mqtt_test_support.hpp"
#include "unit/sessions/session_fixture.hpp"

namespace corvane::connect::testing {
namespace {

using namespace std::chrono_literals;
using corvane::testing::AuthAgent;
using corvane::testing::BrokerUser;
using corvane::testing::MosquittoBroker;
using corvane::testing::SimulatedUnit;
using corvane::testing::SimulatedUnitOptions;
using corvane::testing::TestCerts;
using corvane::testing::UnitLogin;

const BrokerUser k_console{"console", "console-pw"};
const BrokerUser k_unit{"unit", "unit-pw"};

class ConnectUnits : public ConnectFixture {
 protected:
  // A unit at 127.R.118.`row` with its broker, its recorder and an agent with `users`
  // (none without users).
  void start_unit(int row, std::vector<UnitLogin> users) {
    ip_ = corvane::testing::test_ip(118, row);
    certs_ = corvane::testing::generate_certs(dir_.path() / "certs", {ip_});
    broker_.emplace(dir_.path() / "broker", *certs_, ip_,
                    std::vector<BrokerUser>{k_console, k_unit});
    SimulatedUnitOptions o;
    o.broker_user = k_unit;
    o.logins = {{"admin", "admin-pw", 2}};
    o.rate = 2;
    unit_.emplace(dir_.path() / "unit", *certs_, ip_, o);
    if (!users.empty()) agent_.emplace(dir_.path() / "agent", *certs_, ip_, k_unit, users);
    auto tls =
        mqtt::testing::tls_context({certs_->ca(), certs_->client_cert(), certs_->client_key()});
    auto options = auth::testing::console_options(tls);
    start_console(options);
    auth::register_auth_commands(dispatcher_);
    sessions::SessionHooks& hooks = sessions_->hooks();
    hooks.build_options = [options](const std::string& id, std::string host, std::uint16_t port) {
      return options(id, host, port);
    };
    // Stands for the agent's check of a stored login: every agent unit's is valid.
    // Legacy devices are checked against the unit's own record.
    hooks.check_stored_login = [](std::string) -> boost::asio::awaitable<sessions::AgentVerdict> {
      co_return sessions::AgentVerdict{};
    };
  }

  json payload(json username, json password) {
    return {{"payload",
             {{"group_id", "g1"},
              {"name", "AHU"},
              {"ip_address", ip_},
              {"username", username},
              {"password", password}}}};
  }
  json at(json extra = json::object()) {
    extra["ip"] = ip_;
    return extra;
  }

  bool tick_until(const std::function<bool()>& done, int seconds = 30) {
    return sessions::testing::tick_until(clock_, done, seconds);
  }
  bool connected(const std::string& id) {
    auto state = connections().link_states.get(id);
    return state && state->connected && connections().clients_by_broker.contains(ip_);
  }
  void connect(const std::string& id) {
    auto d = saved_device(id);
    ASSERT_TRUE(d);
    auto done = auth::testing::block_on(
        runtime_, sessions::connect_device_broker(sessions_, *d, d->ip_address));
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(tick_until([&] { return connected(id); })) << "device " << id;
  }
  // The recorded console publishes on `topic`.
  std::vector<json> recorded(const std::string& topic) {
    std::vector<json> out;
    for (const auto& line : unit_->recorded()) {
      auto message = json::parse(line);
      if (message["topic"] == topic) out.push_back(message);
    }
    return out;
  }

  std::string ip_;
  std::optional<TestCerts> certs_;
  std::optional<MosquittoBroker> broker_;
  std::optional<SimulatedUnit> unit_;
  std::optional<AuthAgent> agent_;
};

TEST_F(ConnectUnits, AnAgentUnitIsStoredOnlyWithALoginTheAgentAcceptsAndThenConnects) {
  start_unit(1, {{"tech", "tech-pw", 3}});
  save_devices({});
  EXPECT_EQ(error("add_device_validated", payload("tech", "wrong")),
            "Invalid username or password");
  EXPECT_EQ(device_count(), 0u);

  const ordered added = ok("add_device_validated", payload("tech", "tech-pw"));
  EXPECT_EQ(added["username"], "tech");
  EXPECT_EQ(added["auth_mode"], nullptr);  // the record as added
  const auto stored = saved_device(added["id"]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->auth_mode, records::AuthMode::corvane_auth);
  EXPECT_EQ(stored->last_validated_role, 3);
  EXPECT_EQ(stored->password, "tech-pw");
  // The unit session of the same user stands for no password: the agent must accept it.
  EXPECT_EQ(error("add_device_validated", payload("tech", "wrong")),
            "Invalid username or password");
  EXPECT_EQ(device_count(), 1u);
  connect(added["id"]);

  // Each publish reaches the unit with the asked QoS and retain flag.
  struct Case {
    json qos, retain;
    int wire_qos;
    bool wire_retain;
  };
  const Case cases[] = {{2, true, 2, true}, {1, false, 1, false}, {7, nullptr, 0, false}};
  for (const Case& c : cases) {
    const std::string topic = "cfg/i/sp" + std::to_string(c.wire_qos);
    json args = {{"deviceId", added["id"]}, {"topic", topic}, {"payload", "22.5"}, {"qos", c.qos}};
    if (!c.retain.is_null()) args["retain"] = c.retain;
    EXPECT_EQ(ok("publish_device_topic", args), nullptr);
    ASSERT_TRUE(tick_until([&] { return !recorded(topic).empty(); }, 10)) << topic;
    const json message = recorded(topic).front();
    EXPECT_EQ(message["payload"], "22.5");
    EXPECT_EQ(message["qos"], c.wire_qos);
    EXPECT_EQ(message["retain"], c.wire_retain);
  }
}

// A broker that answers a QoS 2 publish with PUBACK, as RabbitMQ 3.x does: each write is
// taken as delivered at QoS 1, the connection stays up, and the deviation is logged once.
TEST_F(ConnectUnits, AQos2WriteThatTheBrokerAnswersWithPubackNeedsNoReconnect) {
  ip_ = corvane::testing::test_ip(118, 7);
  certs_ = corvane::testing::generate_certs(dir_.path() / "certs", {ip_});
  corvane::testing::FakeBroker broker(*certs_, ip_, "puback-qos2");
  start_console();
  const auto options = auth::testing::console_options(
      mqtt::testing::tls_context({certs_->ca(), certs_->client_cert(), certs_->client_key()}));
  sessions_->hooks().build_options = [options](const std::string& id, std::string host,
                                               std::uint16_t port) {
    return options(id, host, port);
  };
  save_devices({device("d1", ip_)});
  const auto d1 = saved_device("d1");
  ASSERT_TRUE(d1);
  ASSERT_TRUE(auth::testing::block_on(
      runtime_, sessions::connect_device_broker(sessions_, *d1, d1->ip_address)));
  ASSERT_TRUE(broker.process().wait_line("connect", 10s));

  ::testing::internal::CaptureStdout();
  std::vector<json> answers;
  int delivered = 0;
  for (const char* value : {"21.5", "22.0"}) {
    answers.push_back(
        page_.call("publish_device_topic",
                   {{"deviceId", "d1"}, {"topic", "cfg/i/sp"}, {"payload", value}, {"qos", 2}}));
    delivered += broker.process().wait_line("publish cfg/i/sp", 10s).has_value();
  }
  // A reconnect would follow the transient pause of 100 ms on the session's clock.
  for (int i = 0; i < 10; ++i) {
    clock_.advance(100ms);
    std::this_thread::sleep_for(20ms);
  }
  const bool reconnected = broker.process().wait_line("connect", 500ms).has_value();
  std::fflush(stdout);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  for (const json& answer : answers) EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(delivered, 2);
  EXPECT_FALSE(reconnected);
  const std::string warning = "answered a QoS 2 publish with PUBACK";
  const auto at = printed.find(warning);
  EXPECT_NE(at, std::string::npos) << printed;
  EXPECT_EQ(printed.find(warning, at + 1), std::string::npos) << printed;
}

// Two hundred QoS 2 writes in a row to a unit whose mosquitto keeps its default
// settings, which take at most 20 QoS 2 flows in from one client at once and drop the
// rest unseen: each write is answered once the session has taken it, and the unit
// receives every one of them once, in order.
TEST_F(ConnectUnits, ABurstOfQos2WritesReachesTheUnitWholeAndInOrder) {
  start_unit(10, {{"tech", "tech-pw", 3}});
  save_devices({});
  const std::string id = ok("add_device_validated", payload("tech", "tech-pw"))["id"];
  connect(id);
  const std::string topic = "cfg/i/burst";
  std::vector<std::string> sent;
  for (int i = 0; i < 200; ++i) {
    sent.push_back(std::to_string(i));
    EXPECT_EQ(ok("publish_device_topic",
                 {{"deviceId", id}, {"topic", topic}, {"payload", sent.back()}, {"qos", 2}}),
              nullptr);
  }
  const auto payloads = [&] {
    std::vector<std::string> out;
    for (const json& message : recorded(topic)) out.push_back(message["payload"]);
    return out;
  };
  EXPECT_TRUE(tick_until([&] { return payloads().size() >= sent.size(); }, 15))
      << payloads().size();
  EXPECT_EQ(payloads(), sent);
}

TEST_F(ConnectUnits, ALegacyUnitIsStoredOnlyWithALoginItsRecordProves) {
  start_unit(5, {});
  auth_enabled_ = false;  // the console talks to no agent: the unit's record decides
  *checks_ = console_login_checks(sessions_, service_);
  save_devices({});
  auto login = [&](const std::string& user, const std::string& password) {
    return json{{"ipAddress", ip_}, {"username", user}, {"password", password}};
  };
  EXPECT_EQ(error("validate_device_login", login("admin", "Admin-pw")),
            "Connection error or invalid credentials");
  EXPECT_EQ(error("validate_device_login", login("nobody", "admin-pw")),
            "Connection error or invalid credentials");
  EXPECT_EQ(ok("validate_device_login", login("ADMIN", "admin-pw")), nullptr);

  EXPECT_EQ(error("add_device_validated", payload("admin", "wrong")),
            "Connection error or invalid credentials");
  EXPECT_EQ(device_count(), 0u);
  const std::string id = ok("add_device_validated", payload("admin", "admin-pw"))["id"];
  EXPECT_EQ(saved_device(id)->auth_mode, records::AuthMode::legacy);
  connect(id);

  // With a live session the cached record decides, matching the user name exactly.
  ASSERT_TRUE(tick_until([&] {
    return connections().values.has_cached_value({id, "ui/login"}) &&
           connections().values.has_cached_value({id, "Corvane/IP"});
  }));
  EXPECT_EQ(validate_cached_credentials(*sessions_, *service_, ip_, "admin", "wrong"),
            CachedLogin::refused);
  EXPECT_EQ(validate_cached_credentials(*sessions_, *service_, ip_, "admin", "admin-pw"),
            CachedLogin::accepted);
  // A start of the saved password, or the saved one with more after it, is another login.
  for (const char* typed : {"admin-p", "admin-pw2", ""}) {
    EXPECT_EQ(validate_cached_credentials(*sessions_, *service_, ip_, "admin", typed),
              CachedLogin::refused)
        << typed;
  }
  EXPECT_EQ(validate_cached_credentials(*sessions_, *service_, ip_, "ADMIN", "admin-pw"),
            CachedLogin::undecided);
  EXPECT_EQ(error("add_device_validated", payload("admin", "wrong")),
            "Connection error or invalid credentials");
  EXPECT_EQ(device_count(), 1u);

  // The live check's lines tell the causes apart that its answer does not.
  const auto printed_by = [&](const std::string& user, const std::string& password) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(error("validate_device_login", login(user, password)),
              "Connection error or invalid credentials");
    return ::testing::internal::GetCapturedStdout();
  };
  EXPECT_NE(printed_by("admin", "wrong").find("[VALIDATE] Invalid credentials\n"),
            std::string::npos);
  EXPECT_NE(printed_by("nobody", "x").find("[VALIDATE] Username not found\n"), std::string::npos);
  unit_->command(R"(retain ui/login {"admin":{"role":2}})");
  EXPECT_NE(printed_by("admin", "admin-pw").find("[VALIDATE] No password object found\n"),
            std::string::npos);
}

// The role lookup asks a legacy unit's live session for the login record as long as the
// unit answers its pulses, also when it has sent nothing for longer than 10 s.
TEST_F(ConnectUnits, AQuietLegacyUnitThatAnswersItsPulsesIsAskedForItsLoginRecord) {
  start_unit(10, {});
  auth_enabled_ = false;
  save_devices({device("d1", ip_)});
  connect("d1");
  unit_->command("silence on");
  std::this_thread::sleep_for(200ms);  // the last values in flight arrive
  // Each second's pulse is answered before the clock moves on, however slow the machine.
  const auto answered_now = [&] {
    const auto seen = connections().pulse_last_seen.get("d1");
    return seen && *seen == clock_.now();
  };
  for (int second = 0; second < 12; ++second) {
    clock_.advance(1s);
    for (int i = 0; i < 300 && !answered_now(); ++i) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(connected("d1"));
  // The record is no longer cached (a reconnect forgets it): the session is asked again.
  ASSERT_TRUE(connections().values.forget_topic_value({"d1", "ui/login"}));
  auto asked = std::async(std::launch::async, [&] {
    return page_.call("get_user_role", {{"deviceId", "d1"}, {"username", "admin"}});
  });
  // The unit's retained record arrives on the lookup's subscription; 200 ms later the
  // lookup reads it.
  for (int i = 0; i < 250 && asked.wait_for(20ms) != std::future_status::ready; ++i) {
    if (connections().values.has_cached_value({"d1", "ui/login"})) clock_.advance(200ms);
  }
  ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
  const json reply = asked.get();
  EXPECT_EQ(reply["value"], 2) << reply.dump();
}

TEST_F(ConnectUnits, ASecondFactorStoresNothingUntilTheUnitSessionExists) {
  start_unit(2, {{"op", "op-pw", 2}});
  agent_->command("two-factor op on");
  save_devices({});
  EXPECT_EQ(error("add_device_validated", payload("op", "op-pw")),
            "Two-factor authentication is required: sign in to the unit first");
  EXPECT_EQ(device_count(), 0u);
  EXPECT_EQ(error("add_device_with_corvane_session", payload("op", "op-pw")),
            "No valid Corvane-Auth session found for " + ip_ + ". Please sign in first.");
  EXPECT_EQ(device_count(), 0u);

  const ordered challenge =
      ok("corvane_auth_sign_in", at({{"username", "op"}, {"password", "op-pw"}}));
  ASSERT_EQ(challenge["status"], "2fa_required");
  ok("corvane_auth_verify_2fa",
     at({{"challengeToken", challenge["challengeToken"]}, {"code", "123456"}}));
  const ordered added = ok("add_device_with_corvane_session", payload("op", nullptr));
  EXPECT_EQ(added["password"], nullptr);
  const auto stored = saved_device(added["id"]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->auth_mode, records::AuthMode::corvane_auth);
  EXPECT_EQ(stored->last_validated_role, 2);
}

TEST_F(ConnectUnits, RecoveryCodesAddAUnitAndSignASavedOneInAgain) {
  start_unit(3, {{"tech", "tech-pw", 3}});
  save_devices({});
  ok("corvane_auth_sign_in", at({{"username", "tech"}, {"password", "tech-pw"}}));
  const ordered codes = ok("corvane_auth_generate_otrc", at())["codes"];
  ASSERT_GE(codes.size(), 2u);
  const std::string first = codes[0];
  const std::string second = codes[1];

  const json otrc = {{"group_id", "g1"}, {"name", "AHU"}, {"ip_address", ip_}};
  json blank = otrc;
  blank["code"] = "   ";
  EXPECT_EQ(error("add_device_with_otrc", {{"payload", blank}}), "Recovery code is required");
  json good = otrc;
  good["code"] = "  " + first + " ";
  const ordered added = ok("add_device_with_otrc", {{"payload", good}});
  EXPECT_EQ(added["username"], "tech");
  EXPECT_EQ(added["password"], nullptr);
  const std::string id = added["id"];
  EXPECT_EQ(saved_device(id)->auth_mode, records::AuthMode::corvane_auth);
  // A recovery code bypasses the password: the unit asks for a new one, and until then
  // no role is stored.
  EXPECT_EQ(saved_device(id)->last_validated_role, std::nullopt);
  EXPECT_EQ(error("add_device_with_otrc", {{"payload", good}}), "Invalid recovery code");
  EXPECT_EQ(device_count(), 1u);

  json again = {{"groupId", "g1"},  {"deviceId", id}, {"name", "Roof AHU"},
                {"ipAddress", ip_}, {"code", second}, {"temperatureUnit", "F"}};
  connections().link_states.insert(id, sessions::new_link_state(connections(), false));
  connections().clients_by_broker.insert(ip_,
                                         {std::make_shared<sessions::testing::ScriptedClient>()});
  EXPECT_EQ(ok("re_sign_in_with_otrc", again).dump(), R"({"username":"tech"})");
  const auto stored = saved_device(id);
  EXPECT_EQ(stored->name, "Roof AHU");
  EXPECT_EQ(stored->temperature_unit, "F");
  EXPECT_EQ(stored->username, "tech");
  EXPECT_EQ(stored->last_validated_role, std::nullopt) << "a new password is still due";
  EXPECT_FALSE(connections().link_states.contains(id));
  EXPECT_FALSE(connections().clients_by_broker.contains(ip_))
      << "alone at its address, the device's old session went down";
  again["groupId"] = "g2";  // signed in, then the record is not in that group
  again["code"] = codes[2];
  EXPECT_EQ(error("re_sign_in_with_otrc", again), "Device not found");
}

TEST_F(ConnectUnits, AValidatedEditMovesTheSessionAndNoSiblingStaysShownConnected) {
  start_unit(4, {{"tech", "tech-pw", 3}});
  records::Device d1 = device("d1", ip_, "tech", "tech-pw");
  d1.auth_mode = records::AuthMode::corvane_auth;
  records::Device d2 = device("d2", ip_, "tech", "tech-pw");
  d2.auth_mode = records::AuthMode::corvane_auth;
  save_devices({d1, d2});
  connect("d1");
  connect("d2");
  const auto old_clients = connections().clients_by_broker.get(ip_);
  ASSERT_TRUE(old_clients);
  EXPECT_EQ(error("update_device_validated", {{"groupId", "g1"},
                                              {"deviceId", "d1"},
                                              {"name", "Roof AHU"},
                                              {"ipAddress", ip_},
                                              {"username", "tech"},
                                              {"password", "wrong"}}),
            "Invalid username or password");
  EXPECT_EQ(saved_device("d1")->name, "unit d1");
  EXPECT_EQ(connections().clients_by_broker.get(ip_), old_clients) << "left as it was";

  page_.seen.clear();
  // The manual clock runs at about real pace meanwhile, for the pause before the
  // reconnect.
  std::atomic<bool> ticking{true};
  std::thread ticker([&] {
    while (ticking) {
      clock_.advance(10ms);
      std::this_thread::sleep_for(10ms);
    }
  });
  const json reply = page_.call("update_device_validated", {{"groupId", "g1"},
                                                            {"deviceId", "d1"},
                                                            {"name", "Roof AHU"},
                                                            {"ipAddress", ip_},
                                                            {"username", "tech"},
                                                            {"password", "tech-pw"},
                                                            {"temperatureUnit", "C"}});
  ticking = false;
  ticker.join();
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(saved_device("d1")->name, "Roof AHU");
  // The shared session went down with the edit: d2 was told at once.
  bool d2_told = false;
  for (const auto& m : page_.seen) {
    if (m.value("event", "") != "device_disconnected") continue;
    d2_told = d2_told || json::parse(m["payload"].get<std::string>())["id"] == "d2";
  }
  EXPECT_TRUE(d2_told);
  ASSERT_TRUE(tick_until([&] { return connected("d1"); }));
  EXPECT_NE(connections().clients_by_broker.get(ip_), old_clients) << "a new session";
}

// The sessions' clock for the live check's own limits: the manual clock, noting each
// wait on it. Sleeps that end together are one wait.
class NotingClock final : public Clock {
 public:
  explicit NotingClock(ManualClock& inner) : inner_(inner) {}
  TimePoint now() const override { return inner_.now(); }
  Duration since_boot() const override { return inner_.since_boot(); }
  std::int64_t epoch_millis() const override { return inner_.epoch_millis(); }
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override {
    {
      std::lock_guard lock(mutex_);
      if (waits_.empty() || waits_.back().second != deadline) {
        waits_.emplace_back(inner_.now(), deadline);
      }
    }
    co_await inner_.sleep_until(deadline);
  }
  // How long the `n`th wait (from 0) lasts, once it has begun.
  std::optional<Duration> wait(std::size_t n) {
    std::optional<Duration> length;
    sessions::testing::eventually([&] {
      std::lock_guard lock(mutex_);
      if (waits_.size() > n) length = waits_[n].second - waits_[n].first;
      return length.has_value();
    });
    return length;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    waits_.clear();
  }

 private:
  ManualClock& inner_;
  std::mutex mutex_;
  std::vector<std::pair<TimePoint, TimePoint>> waits_;
};

TEST_F(ConnectUnits, TheLiveCheckWaitsThreeSecondsToConnectFiveForTheRecordsAndHalfASecondToClose) {
  // No unit: a broker that takes the login and then sends nothing, and a port that takes
  // the TCP connection and never answers the TLS handshake.
  ip_ = corvane::testing::test_ip(118, 6);
  certs_ = corvane::testing::generate_certs(dir_.path() / "certs", {ip_});
  corvane::testing::FakeBroker quiet(*certs_, ip_, "normal");
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address(ip_), 0});
  start_console();
  NotingClock clock(clock_);
  sessions::MqttSessions::Options o;
  o.connections = std::make_shared<sessions::DeviceConnections>(clock);
  o.events = &app_.events();
  o.executor = runtime_.executor();
  o.load_groups = []() -> boost::asio::awaitable<sessions::GroupsLoad> {
    co_return std::make_shared<const records::SavedGroups>();
  };
  auto checking = std::make_shared<sessions::MqttSessions>(std::move(o));
  const auto options = auth::testing::console_options(
      mqtt::testing::tls_context({certs_->ca(), certs_->client_cert(), certs_->client_key()}));
  std::atomic<std::uint16_t> port{0};
  checking->hooks().build_options = [&](const std::string& id, std::string host, std::uint16_t) {
    return options(id, host, port);
  };
  const auto check = [&] {
    return auth::testing::start_on(runtime_,
                                   validate_login_over_mqtt(checking, ip_, "admin", "admin-pw"));
  };

  // The silent port: 3 s for the CONNACK, then 500 ms for the close.
  port = silent.local_endpoint().port();
  auto unanswered = check();
  EXPECT_EQ(clock.wait(0), 3s);
  clock_.advance(3s);
  EXPECT_EQ(clock.wait(1), 500ms);
  clock_.advance(500ms);
  ASSERT_EQ(unanswered.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(unanswered.get()->error(), k_login_refused);

  // The quiet broker: connected at once, then 5 s for the login record and the address.
  clock.forget();
  port = 8883;
  auto unrecorded = check();
  EXPECT_EQ(clock.wait(0), 3s);
  EXPECT_EQ(clock.wait(1), 5s);
  clock_.advance(5s);
  ASSERT_EQ(unrecorded.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(unrecorded.get()->error(), k_login_refused);
}

TEST_F(ConnectUnits, SessionsShareTheStoresOneCopyOfTheGroupsAndSeeEachChangeOfTheFile) {
  // Three units that never answer: their sessions keep trying, and reading the groups.
  const std::vector<std::string> ips = {corvane::testing::test_ip(118, 7),
                                        corvane::testing::test_ip(118, 8),
                                        corvane::testing::test_ip(118, 9)};
  certs_ = corvane::testing::generate_certs(dir_.path() / "certs", ips);
  const auto options = auth::testing::console_options(
      mqtt::testing::tls_context({certs_->ca(), certs_->client_cert(), certs_->client_key()}));
  start_console(options);
  sessions_->hooks().build_options = [options](const std::string& id, std::string host,
                                               std::uint16_t port) {
    return options(id, host, port);
  };
  // What the sessions ask of the groups store: never the text, always its shared copy.
  // The count is owned by the hooks, which sessions still call while the console shuts
  // down after the test.
  struct Loads {
    std::atomic<int> text{0};
    std::mutex mutex;
    std::set<std::shared_ptr<const records::SavedGroups>> copies;
    std::size_t copy_loads = 0;
  };
  const auto counted = std::make_shared<Loads>();
  auto text = app_.services().load_groups;
  app_.services().load_groups = [text, counted] {
    ++counted->text;
    return text();
  };
  auto saved = app_.services().load_saved_groups;
  app_.services().load_saved_groups = [saved, counted] {
    auto loaded = saved();
    std::lock_guard lock(counted->mutex);
    if (loaded) counted->copies.insert(*loaded);
    ++counted->copy_loads;
    return loaded;
  };
  const auto loads = [counted] {
    std::lock_guard lock(counted->mutex);
    return std::pair(counted->copy_loads, counted->copies.size());
  };
  const auto text_loads = [counted] { return counted->text.load(); };
  save_devices({device("u1", ips[0]), device("u2", ips[1]), device("u3", ips[2])});
  for (const char* id : {"u1", "u2", "u3"}) {
    auto d = saved_device(id);
    ASSERT_TRUE(d);
    ASSERT_TRUE(auth::testing::block_on(
        runtime_, sessions::connect_device_broker(sessions_, *d, d->ip_address)));
  }
  ASSERT_TRUE(tick_until([&] { return loads().first >= 12; }));
  EXPECT_EQ(loads().second, 1u) << "every session shares the one parse of the file";
  EXPECT_EQ(text_loads(), 0);

  // A unit taken out of the file ends its session; the others go on with the new copy.
  save_devices({device("u1", ips[0]), device("u3", ips[2])});
  ASSERT_TRUE(tick_until([&] { return !sessions_->connection_tasks().has_task(ips[1]); }));
  EXPECT_TRUE(sessions_->connection_tasks().has_task(ips[0]));
  EXPECT_TRUE(sessions_->connection_tasks().has_task(ips[2]));
  EXPECT_EQ(loads().second, 2u);
  EXPECT_EQ(text_loads(), 0);
}

}  // namespace
}  // namespace corvane::connect::testing
