// The simulated unit and authentication agent, seen through our client: the peers
// later tests build on. Addresses test_ip(72, n).

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "mqtt_test_support.hpp"
#include "support/temp_dir.hpp"

namespace corvane::mqtt {
namespace {

using namespace testing;
using namespace corvane::testing;

TEST(MqttSimulatedUnit, PublishesItsSystemTopicsAndLiveDataAndRecordsTheConsole) {
  TempDir dir;
  const std::string ip = test_ip(72, 1);
  auto certs = generate_certs(dir.path() / "certs", {ip});
  MosquittoBroker broker(dir.path() / "broker", certs, ip,
                         {{"console", "pw"}, {"unit", "unit-pw"}});
  SimulatedUnitOptions unit_options;
  unit_options.broker_user = {"unit", "unit-pw"};
  unit_options.logins = {{"admin", "s3cret", 2}};
  unit_options.rate = 20;
  SimulatedUnit unit(dir.path() / "peers", certs, ip, unit_options);
  AuthAgent agent(dir.path() / "peers", certs, ip, {"unit", "unit-pw"}, {{"tech", "tech-pw", 3}});

  asio::io_context io;
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, loop] =
        make_client(io.get_executor(), options_for(certs, ip, "console", "pw"), 64);
    const std::vector<std::string> system = {"Corvane/version/app",
                                             "Corvane/version/app/appID",
                                             "Corvane/IP",
                                             "ui/login",
                                             "ui/deviceNickname",
                                             "note/i/active",
                                             "Corvane/OfflineProcesses",
                                             "cfg/i/displayInCelsius",
                                             "user/manage/capabilities"};
    std::vector<SubscribeFilter> filters;
    for (const auto& t : system) filters.push_back({t, QoS::at_least_once});
    filters.push_back({"sts/i/temp", QoS::at_most_once});
    filters.push_back({"user/manage/console-uuid/responses/+", QoS::at_least_once});
    EXPECT_TRUE(client.try_subscribe_many(filters));
    EXPECT_TRUE(
        client.try_publish("ui/ws/ping", QoS::at_least_once, false, R"({"id":"d1","pulse":true})"));
    EXPECT_TRUE(client.try_publish(
        "user/manage/requests", QoS::at_least_once, false,
        R"({"correlationId":"c1","deviceUuid":"console-uuid","methodName":"hasUsers"})"));

    std::map<std::string, std::string> retained;
    int live = 0;
    std::optional<nlohmann::json> reply;
    auto end = std::chrono::steady_clock::now() + 10s;
    while ((retained.size() < system.size() || live < 2 || !reply) &&
           std::chrono::steady_clock::now() < end) {
      auto r = co_await poll_for(loop, 2s);
      if (!r) continue;
      EXPECT_TRUE(*r) << r->error().text;
      if (!*r) co_return;
      auto* p = (*r)->incoming<Publish>();
      if (!p) continue;
      if (p->retain) retained[p->topic] = p->payload;
      if (p->topic == "sts/i/temp" && !p->retain) ++live;
      if (p->topic.starts_with("user/manage/console-uuid/responses/"))
        reply = nlohmann::json::parse(p->payload);
    }
    EXPECT_EQ(retained.size(), system.size());
    EXPECT_EQ(retained["Corvane/version/app"], "4.2.0");
    EXPECT_EQ(nlohmann::json::parse(retained["Corvane/IP"])["mac"], "02:00:00:00:00:01");
    auto login = nlohmann::json::parse(retained["ui/login"]);
    EXPECT_EQ(login["admin"]["role"], 2);
    EXPECT_EQ(login["admin"]["password"]["iv"].get<std::string>().size(), 32u);
    EXPECT_EQ(nlohmann::json::parse(retained["user/manage/capabilities"])["provider"],
              "corvane-auth");
    EXPECT_GE(live, 2);
    EXPECT_TRUE(reply.has_value());
    if (reply) {
      EXPECT_EQ((*reply)["correlationId"], "c1");
      EXPECT_EQ((*reply)["hasUsers"], true);
    }
  }());
  // The recorder saw the console's pulse.
  bool pulse_recorded = false;
  for (int i = 0; i < 50 && !pulse_recorded; ++i) {
    for (const auto& line : unit.recorded()) {
      if (nlohmann::json::parse(line)["topic"] == "ui/ws/ping") pulse_recorded = true;
    }
    if (!pulse_recorded) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(pulse_recorded);

  // Many SIGTERMs at once end each peer all the same (a handler that took a lock would
  // hang in the one it interrupted).
  EXPECT_TRUE(agent.ends_on_signal_burst());
  EXPECT_TRUE(unit.ends_on_signal_burst());
  EXPECT_TRUE(broker.ends_on_signal_burst());
}

// A listening peer on an address another process holds (another run's peer that drew
// the same test_ip) fails at once with a clear reason instead of a test talking to the
// wrong peer. The reason is the proof that it did not wait: a peer that stays silent
// fails with "... did not start" once its time is up.
TEST(MqttPeers, APeerOnATakenAddressFailsAtOnceNamingTheAddress) {
  TempDir dir;
  const std::string ip = test_ip(72, 2);
  auto certs = generate_certs(dir.path() / "certs", {ip});
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address(ip), 8883});
  struct Case {
    const char* peer;
    std::function<void()> start;
  };
  const Case cases[] = {
      {"mosquitto",
       [&] {
         MosquittoBroker broker(dir.path() / "broker", certs, ip, {{"console", "pw"}});
       }},
      {"fake broker", [&] { FakeBroker broker(certs, ip, "normal"); }},
      {"fault proxy", [&] { FaultProxy proxy(ip + ":8883", test_ip(72, 3) + ":8883"); }},
  };
  for (const auto& c : cases) {
    try {
      c.start();
      ADD_FAILURE() << c.peer << " started on a taken address";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(ip + ":8883 is already in use"), std::string::npos)
          << c.peer << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace corvane::mqtt
