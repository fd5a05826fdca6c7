// The simulated unit and authentication agent, seen through our client: the peers
// later tests build on. Addresses in 127.0.72.0/24.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "mqtt_test_support.hpp"
#include "support/temp_dir.hpp"

namespace corvane::mqtt {
namespace {

using namespace testing;
using namespace corvane::testing;

TEST(MqttSimulatedUnit, PublishesItsSystemTopicsAndLiveDataAndRecordsTheConsole) {
  TempDir dir;
  const std::string ip = "127.0.72.1";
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
}

}  // namespace
}  // namespace corvane::mqtt
