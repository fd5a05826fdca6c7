// The client against brokers that misbehave: the scripted fake broker for refusals and
// missing answers, and the fault proxy in front of mosquitto for a dead network. Each
// test has its own addresses, test_ip(71, n).

#include <gtest/gtest.h>

#include "mqtt_test_support.hpp"
#include "support/temp_dir.hpp"

namespace corvane::mqtt {
namespace {

using namespace testing;
using corvane::testing::FakeBroker;
using corvane::testing::FaultProxy;
using corvane::testing::MosquittoBroker;

class MqttFaultTest : public ::testing::Test {
 protected:
  void make_certs(const std::vector<std::string>& ips) {
    certs_ = corvane::testing::generate_certs(dir_.path() / "certs", ips);
  }
  MqttOptions options(const std::string& ip, std::chrono::seconds keep_alive = 20s) {
    auto o = options_for(certs_, ip, "console", "pw");
    o.keep_alive = keep_alive;
    return o;
  }
  corvane::testing::TempDir dir_;
  TestCerts certs_;
  asio::io_context io_;
};

TEST_F(MqttFaultTest, EachConnackRefusalCodeIsSurfacedWithItsClass) {
  const std::string ip = test_ip(71, 1);
  make_certs({ip});
  struct Case {
    std::uint8_t code;
    ErrorClass expected;
  };
  const Case cases[] = {{1, ErrorClass::transient},
                        {2, ErrorClass::transient},
                        {3, ErrorClass::fatal},
                        {4, ErrorClass::authentication},
                        {5, ErrorClass::authentication}};
  for (const auto& c : cases) {
    FakeBroker broker(certs_, ip, "connack:" + std::to_string(c.code));
    run(io_, [&]() -> asio::awaitable<void> {
      auto [client, loop] = make_client(io_.get_executor(), options(ip), 8);
      auto r = co_await poll_for(loop, 10s);
      // The refused CONNACK is only the error, never an incoming packet.
      EXPECT_TRUE(r && !*r) << "code " << int(c.code);
      if (!r || *r) co_return;
      EXPECT_EQ(r->error().kind, ConnectionErrorKind::connection_refused);
      EXPECT_EQ(r->error().return_code, c.code);
      EXPECT_EQ(error_class(r->error()), c.expected) << r->error().text;
    }());
  }
}

TEST_F(MqttFaultTest, AnotherPacketInsteadOfConnackIsATransientError) {
  const std::string ip = test_ip(71, 2);
  make_certs({ip});
  FakeBroker broker(certs_, ip, "not-connack");
  run(io_, [&]() -> asio::awaitable<void> {
    auto [client, loop] = make_client(io_.get_executor(), options(ip), 8);
    auto r = co_await poll_for(loop, 10s);
    EXPECT_TRUE(r && !*r);
    if (!r || *r) co_return;
    EXPECT_EQ(r->error().kind, ConnectionErrorKind::not_connack);
    EXPECT_EQ(r->error().text, "Expected CONNACK, received SUBACK");
    EXPECT_EQ(error_class(r->error()), ErrorClass::transient);
  }());
}

TEST_F(MqttFaultTest, AMissingSubackLeavesTheConnectionUp) {
  const std::string ip = test_ip(71, 3);
  make_certs({ip});
  FakeBroker broker(certs_, ip, "no-suback");
  run(io_, [&]() -> asio::awaitable<void> {
    auto [client, loop] = make_client(io_.get_executor(), options(ip, 1s), 8);
    EXPECT_TRUE(client.try_subscribe("user/manage/x/responses/+", QoS::at_least_once));
    auto connack = co_await poll_for(loop, 10s);
    EXPECT_TRUE(got(connack) && (*connack)->incoming<ConnAck>());
    // Pings keep being answered while the SUBACK never comes.
    int pongs = 0;
    auto end = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < end) {
      auto r = co_await poll_for(loop, 500ms);
      if (!r) continue;
      EXPECT_TRUE(*r) << r->error().text;
      if (!*r) break;
      EXPECT_EQ((*r)->incoming<SubAck>(), nullptr);
      if ((*r)->incoming<PingResp>()) ++pongs;
    }
    EXPECT_GE(pongs, 1);
  }());
}

TEST_F(MqttFaultTest, NoPingrespEndsInNetworkTimeout) {
  const std::string ip = test_ip(71, 4);
  make_certs({ip});
  FakeBroker broker(certs_, ip, "no-pingresp");
  run(io_, [&]() -> asio::awaitable<void> {
    auto [client, loop] = make_client(io_.get_executor(), options(ip, 1s), 8);
    auto started = std::chrono::steady_clock::now();
    auto error = co_await poll_error(loop, 5s);
    EXPECT_TRUE(error.has_value());
    if (!error) co_return;
    EXPECT_EQ(error->text, "Network timeout");
    EXPECT_EQ(error_class(*error), ErrorClass::fatal);
    // 1.5 keep-alives of silence, give or take a tick.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
  }());
}

TEST_F(MqttFaultTest, ProxyBlackHoleTimesOutAndResetIsAnIoError) {
  const std::string proxy_ip = test_ip(71, 5);
  const std::string broker_ip = test_ip(71, 6);
  make_certs({proxy_ip, broker_ip});
  // The proxy forwards to a broker that presents the certificate of the proxy's address,
  // as a unit behind a faulty link would.
  std::filesystem::copy_file(certs_.server_cert(proxy_ip), dir_.path() / "proxy-server.pem");
  MosquittoBroker broker(dir_.path() / "broker", certs_, broker_ip, {{"console", "pw"}});
  FaultProxy proxy(proxy_ip + ":8883", broker_ip + ":8883");
  run(io_, [&]() -> asio::awaitable<void> {
    auto o = options(proxy_ip, 1s);
    o.verify_server_name = false;  // the broker's certificate names its own address
    auto [client, loop] = make_client(io_.get_executor(), o, 8);
    auto connack = co_await poll_for(loop, 10s);
    EXPECT_TRUE(got(connack) && (*connack)->incoming<ConnAck>());
    proxy.command("blackhole");
    auto error = co_await poll_error(loop, 5s);
    EXPECT_TRUE(error.has_value());
    if (error) {
      EXPECT_EQ(error->text, "Network timeout");
    }

    proxy.command("pass");
    connack = co_await poll_for(loop, 10s);
    EXPECT_TRUE(got(connack) && (*connack)->incoming<ConnAck>());
    proxy.command("reset");
    error = co_await poll_error(loop, 5s);
    EXPECT_TRUE(error.has_value());
    if (error) {
      EXPECT_EQ(error->kind, ConnectionErrorKind::io) << error->text;
    }
  }());
}

}  // namespace
}  // namespace corvane::mqtt
