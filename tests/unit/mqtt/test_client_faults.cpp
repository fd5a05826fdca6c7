// The client against brokers that misbehave: the scripted fake broker for refusals and
// missing answers, a listener that hangs up in the TLS handshake, and the fault proxy in
// front of mosquitto for a dead or a slow network. Each test has its own addresses,
// test_ip(71, n).

#include <cstdio>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/manual_clock.hpp"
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
  // 1 and 2 (protocol level, client id) are refusals to back off from, as 3 is.
  const Case cases[] = {{1, ErrorClass::fatal},
                        {2, ErrorClass::fatal},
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

// A listener that takes the TCP connection and hangs up at once: the client says that
// the broker ended the connection during the TLS handshake.
TEST_F(MqttFaultTest, AHangUpInTheHandshakeIsTheBrokersEndOfTls) {
  const std::string ip = test_ip(71, 8);
  make_certs({ip});
  asio::ip::tcp::acceptor acceptor(io_, {asio::ip::make_address(ip), 0});
  run(io_, [&]() -> asio::awaitable<void> {
    auto o = options(ip);
    o.port = acceptor.local_endpoint().port();
    auto [client, loop] = make_client(io_.get_executor(), o, 8);
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          auto socket = co_await acceptor.async_accept(asio::use_awaitable);
          socket.close();
        },
        asio::detached);
    auto r = co_await poll_for(loop, 10s);
    EXPECT_TRUE(r && !*r);
    if (!r || *r) co_return;
    EXPECT_EQ(r->error().kind, ConnectionErrorKind::tls) << r->error().text;
    EXPECT_EQ(r->error().tls_refusal, TlsRefusal::closed_during_handshake) << r->error().text;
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

// Keep-alive on the manual clock (1 s keep-alive, checked every 100 ms): the PINGREQ
// goes out after one idle keep-alive, and the broker must be heard within 1.5: a silent
// broker, one that keeps sending but never answers the ping, and one that stopped
// reading (so that the PINGREQ cannot even be written) all end the connection exactly
// at 1.5 s; a broker that answers keeps it.
TEST_F(MqttFaultTest, AnUnansweredPingEndsTheConnectionAtOneAndAHalfKeepAlives) {
  const std::string ip = test_ip(71, 4);
  make_certs({ip});
  struct Case {
    const char* mode;
    std::optional<int> timeout_tenths;  // when "Network timeout" comes; none: never
    std::optional<int> ping_tenths;     // when the PINGREQ is written
  };
  const Case cases[] = {{"no-pingresp", 15, 10},
                        {"chatter", 15, 10},
                        {"no-read", 15, std::nullopt},
                        {"normal", std::nullopt, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeBroker broker(certs_, ip, c.mode);
    ManualClock clock;
    auto o = options(ip, 1s);
    o.clock = &clock;
    run(io_, [&]() -> asio::awaitable<void> {
      auto [client, loop] = make_client(io_.get_executor(), o, 16);
      auto connack = co_await poll_for(loop, 10s);
      EXPECT_TRUE(got(connack) && (*connack)->incoming<ConnAck>());
      if (std::string(c.mode) == "no-read") {
        // More than the socket buffers hold: the write stalls.
        for (int i = 0; i < 12; ++i)
          EXPECT_TRUE(
              client.try_publish("big", QoS::at_most_once, false, std::string(4'000'000, 'b')));
        while (co_await poll_for(loop, 500ms)) {
        }
      }
      // Each step lets the keep-alive judge one tick; events of that tick are read first.
      auto settle = [&]() -> asio::awaitable<std::optional<PollResult>> {
        for (int i = 0; i < 5000 && clock.sleeper_count() != 1; ++i) {
          if (auto r = co_await poll_for(loop, 1ms)) co_return r;
        }
        co_return std::nullopt;
      };
      EXPECT_FALSE(co_await settle());
      std::optional<int> ping_tenths, error_tenths;
      for (int tenths = 1; tenths <= 40 && !error_tenths; ++tenths) {
        if (std::string(c.mode) == "chatter") {
          // Bytes from the broker keep arriving between the ticks.
          EXPECT_TRUE(got(co_await poll_until(loop, incoming<Publish>(), 5s)));
        }
        clock.advance(100ms);
        if (c.ping_tenths && tenths % *c.ping_tenths == 0) {
          // A ping is due now: see it written (and answered) before time moves on.
          auto ping = co_await poll_until(loop, outgoing(Outgoing::ping_req), 5s);
          EXPECT_TRUE(got(ping)) << "no PINGREQ at " << tenths;
          if (got(ping) && !ping_tenths) ping_tenths = tenths;
          if (std::string(c.mode) == "normal") {
            EXPECT_TRUE(got(co_await poll_until(loop, incoming<PingResp>(), 5s)));
          }
        }
        while (auto r = co_await settle()) {
          if (!*r) {
            EXPECT_EQ(r->error().text, "Network timeout");
            error_tenths = tenths;
            break;
          }
          if ((*r)->outgoing() && (*r)->outgoing()->kind == Outgoing::ping_req && !ping_tenths)
            ping_tenths = tenths;  // a ping at another time than due
        }
      }
      EXPECT_EQ(ping_tenths, c.ping_tenths);
      EXPECT_EQ(error_tenths, c.timeout_tenths);
    }());
  }
}

// A broker that answers a QoS 2 publish with PUBACK before any PUBREC delivered it at
// QoS 1; once PUBREC and our PUBREL went, a PUBACK is a protocol violation.
TEST_F(MqttFaultTest, APubackForAQos2PublishCompletesItOnlyBeforeItsPubrec) {
  const std::string ip = test_ip(71, 9);
  make_certs({ip});
  struct Case {
    const char* mode;
    bool completes;
  };
  for (const Case& c : {Case{"puback-qos2", true}, Case{"pubrec-puback", false}}) {
    SCOPED_TRACE(c.mode);
    FakeBroker broker(certs_, ip, c.mode);
    run(io_, [&]() -> asio::awaitable<void> {
      auto [client, loop] = make_client(io_.get_executor(), options(ip), 8);
      auto connack = co_await poll_for(loop, 10s);
      EXPECT_TRUE(got(connack) && (*connack)->incoming<ConnAck>());
      EXPECT_TRUE(client.try_publish("cfg/i/x", QoS::exactly_once, false, "1"));
      auto r = co_await poll_until(loop, incoming<PubAck>(), 10s);
      EXPECT_TRUE(r.has_value());
      if (!r) co_return;
      EXPECT_EQ(r->has_value(), c.completes) << (*r ? "PUBACK" : r->error().text);
      if (!*r) {
        EXPECT_EQ(r->error().state, StateErrorKind::unsolicited_ack);
      }
    }());
  }
}

// At most 20 QoS 1 publishes await their PUBACK at once (or the cap the options set);
// the rest wait in the queue.
TEST_F(MqttFaultTest, PublishesInFlightStopAtTheCap) {
  const std::string ip = test_ip(71, 7);
  make_certs({ip});
  FakeBroker broker(certs_, ip, "no-puback");
  struct Case {
    std::optional<std::size_t> cap;  // none: the default
    std::size_t expected;
  };
  for (const Case& c : {Case{std::nullopt, 20}, Case{3, 3}}) {
    run(io_, [&]() -> asio::awaitable<void> {
      auto o = options(ip);
      if (c.cap) o.max_inflight = *c.cap;
      auto [client, loop] = make_client(io_.get_executor(), o, 256);
      for (int i = 0; i < 120; ++i)
        EXPECT_TRUE(client.try_publish("t", QoS::at_least_once, false, std::to_string(i)));
      std::size_t sent = 0;
      for (;;) {
        auto r = co_await poll_for(loop, sent >= c.expected ? 500ms : 10s);
        if (!r) break;
        EXPECT_TRUE(*r) << r->error().text;
        if (!*r) break;
        if ((*r)->outgoing() && (*r)->outgoing()->kind == Outgoing::publish) ++sent;
      }
      EXPECT_EQ(sent, c.expected);
    }());
  }
}

// Standard output, replaced while it lives by a stream that hands each line written to
// `on_line` on the writing thread, before the write returns, and then passes it on.
class StdoutTap {
 public:
  explicit StdoutTap(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {
    cookie_io_functions_t io{};
    io.write = [](void* self, const char* data, size_t size) -> ssize_t {
      auto& tap = *static_cast<StdoutTap*>(self);
      tap.partial_.append(data, size);
      for (auto nl = tap.partial_.find('\n'); nl != std::string::npos;
           nl = tap.partial_.find('\n')) {
        const std::string line = tap.partial_.substr(0, nl);
        tap.partial_.erase(0, nl + 1);
        tap.text_ += line + "\n";
        tap.on_line_(line);
        std::fwrite(line.data(), 1, line.size(), tap.saved_);
        std::fputc('\n', tap.saved_);
      }
      return static_cast<ssize_t>(size);
    };
    file_ = fopencookie(this, "w", io);
    std::setvbuf(file_, nullptr, _IOLBF, 0);
    std::fflush(stdout);
    saved_ = stdout;
    stdout = file_;
  }
  StdoutTap(const StdoutTap&) = delete;
  StdoutTap& operator=(const StdoutTap&) = delete;
  ~StdoutTap() {
    std::fflush(file_);
    stdout = saved_;
    std::fclose(file_);
  }
  const std::string& text() const { return text_; }

 private:
  std::function<void(std::string_view)> on_line_;
  std::FILE* file_ = nullptr;
  std::FILE* saved_ = nullptr;
  std::string partial_;
  std::string text_;
};

// When a connection ends, its QoS 1 publishes still awaiting their PUBACK are kept to go out
// again (a QoS 1 publish may arrive twice); its QoS 2 ones may or may not have been passed on
// and cannot be sent again on a clean session: the client says how many in one line, written
// before the error that carries them (with who asked for each) reaches the poller. The
// poller runs on a context of its own, which the line's write runs before it returns: had
// the error gone out first, the poller would take it there, ahead of the line.
TEST_F(MqttFaultTest, PublishesUnconfirmedWhenTheConnectionEndsAreCountedAndHandedBack) {
  const std::string ip = test_ip(71, 12);
  make_certs({ip});
  FakeBroker broker(certs_, ip, "no-puback");  // nor does it answer QoS 2
  struct Case {
    const char* name;
    std::vector<QoS> levels;
  };
  const Case cases[] = {
      {"QoS 2", {QoS::exactly_once, QoS::exactly_once, QoS::exactly_once}},
      {"QoS 1", {QoS::at_least_once, QoS::at_least_once, QoS::at_least_once}},
      {"both", {QoS::at_least_once, QoS::exactly_once, QoS::at_least_once, QoS::exactly_once}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> qos2_topics, qos1_payloads;
    for (std::size_t i = 0; i < c.levels.size(); ++i) {
      if (c.levels[i] == QoS::exactly_once) qos2_topics.push_back("cfg/i/x" + std::to_string(i));
      if (c.levels[i] == QoS::at_least_once) qos1_payloads.push_back(std::to_string(i));
    }
    const std::string warning = fmt::format(
        "MQTT connection to {} ended with {} QoS 2 publishes the broker had not confirmed", ip,
        qos2_topics.size());
    asio::io_context client_io;
    asio::io_context poller_io;
    std::atomic<bool> warned{false};
    std::optional<bool> warned_before_error;
    StdoutTap tap([&](std::string_view line) {
      if (line.find(warning) == std::string_view::npos) return;
      poller_io.restart();
      poller_io.poll();
      warned = true;
    });
    auto [client, loop] = make_client(client_io.get_executor(), options(ip), 8);
    for (std::size_t i = 0; i < c.levels.size(); ++i) {
      const std::string id = std::to_string(i);
      EXPECT_TRUE(client.try_request(PublishRequest{"cfg/i/x" + id, id, c.levels[i], false,
                                                    PublishOrigin{"d" + id, "unit " + id}}));
    }
    auto done = asio::co_spawn(
        poller_io,
        [&]() -> asio::awaitable<std::optional<ConnectionError>> {
          std::size_t sent = 0;
          while (sent < c.levels.size()) {
            auto r = co_await poll_until(loop, outgoing(Outgoing::publish), 10s);
            if (!got(r)) break;
            ++sent;
          }
          EXPECT_EQ(sent, c.levels.size());
          EXPECT_TRUE(co_await client.close());
          auto error = co_await poll_error(loop, 5s);
          warned_before_error = warned.load();
          co_return error;
        },
        asio::use_future);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (done.wait_for(0s) != std::future_status::ready &&
           std::chrono::steady_clock::now() < end) {
      client_io.restart();
      client_io.run_for(2ms);
      poller_io.restart();
      poller_io.poll();
    }
    ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
    const std::optional<ConnectionError> error = done.get();
    ASSERT_TRUE(error.has_value());
    std::vector<std::string> topics, origins;
    for (const UnconfirmedPublish& p : error->unconfirmed) {
      topics.push_back(p.topic);
      origins.push_back(p.origin.id + "/" + p.origin.name);
    }
    EXPECT_EQ(topics, qos2_topics);
    for (std::size_t i = 0; i < topics.size(); ++i) {
      const std::string n = topics[i].substr(std::string("cfg/i/x").size());
      EXPECT_EQ(origins[i], "d" + n + "/unit " + n);
    }
    const std::string& printed = tap.text();
    const auto at = printed.find(warning);
    EXPECT_EQ(at != std::string::npos, !qos2_topics.empty()) << printed;
    if (at != std::string::npos) {
      EXPECT_EQ(printed.find("QoS 2 publishes the broker had not confirmed", at + warning.size()),
                std::string::npos)
          << printed;
      EXPECT_EQ(warned_before_error, true);
    }

    // The QoS 1 ones are what the stopped loop leaves, in their order, marked as sent again.
    auto left = asio::co_spawn(
        client_io,
        [&]() -> asio::awaitable<EventLoop::Leftovers> {
          co_await loop.stop();
          co_return co_await loop.take_leftovers();
        },
        asio::use_future);
    client_io.restart();
    client_io.run_for(1s);
    ASSERT_EQ(left.wait_for(0s), std::future_status::ready);
    const EventLoop::Leftovers leftovers = left.get();
    std::vector<std::string> payloads;
    for (const PublishRequest& p : leftovers.unsent) {
      payloads.push_back(p.payload);
      EXPECT_TRUE(p.dup);
      EXPECT_EQ(p.origin.id, "d" + p.payload);
    }
    EXPECT_EQ(payloads, qos1_payloads);
    EXPECT_TRUE(leftovers.unconfirmed.empty());  // the error carried them
  }
}

// Over a link that stops reading, then resets: of the QoS 1 publishes the client had
// taken, those it wrote (in flight) go out again on the next connection, first, then those
// it held unwritten, then those that waited behind the cap, then those asked for while the
// connection was being replaced; a subscriber on the broker gets each once, in the order
// they were asked for. A megabyte each, so that the writes back up behind the stalled link.
TEST_F(MqttFaultTest, PublishesInFlightGoOutAgainFirstAndTheRestFollowInTheirOrder) {
  const std::string proxy_ip = test_ip(71, 13);
  const std::string broker_ip = test_ip(71, 14);
  make_certs({proxy_ip, broker_ip});
  MosquittoBroker broker(dir_.path() / "broker", certs_, broker_ip, {{"console", "pw"}});
  FaultProxy proxy(proxy_ip + ":8883", broker_ip + ":8883");
  run(io_, [&]() -> asio::awaitable<void> {
    auto [receiver, receiver_loop] = make_client(
        io_.get_executor(), options_for(certs_, broker_ip, "console", "pw", "receiver"), 8);
    EXPECT_TRUE(receiver.try_subscribe("carry/w", QoS::at_least_once));
    EXPECT_TRUE(got(co_await poll_until(receiver_loop, incoming<SubAck>())));

    auto o = options(proxy_ip);
    o.client_id = "writer";
    o.verify_server_name = false;  // through the proxy, the broker's certificate
    auto [writer, writer_loop] = make_client(io_.get_executor(), o, 256);
    EXPECT_TRUE(got(co_await poll_until(writer_loop, incoming<ConnAck>())));
    proxy.command("stall");
    std::vector<std::string> asked;
    const auto ask = [&](int count) {
      for (int i = 0; i < count; ++i) {
        asked.push_back(std::to_string(asked.size()));
        EXPECT_TRUE(writer.try_publish("carry/w", QoS::at_least_once, false,
                                       asked.back() + ":" + std::string(1 << 20, 'x')));
      }
    };
    ask(30);
    // The writes back up: some are written, the rest of the 20 the cap lets through wait
    // in the client unwritten, and ten wait behind the cap.
    int written = 0;
    while (got(co_await poll_until(writer_loop, outgoing(Outgoing::publish), 500ms))) ++written;
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 19);
    proxy.command("reset");
    EXPECT_TRUE(co_await poll_error(writer_loop, 5s));
    ask(3);
    // Refused while the proxy resets: the next connection does not come at once.
    EXPECT_TRUE(co_await poll_error(writer_loop, 5s));
    ask(2);
    proxy.command("pass");

    using namespace asio::experimental::awaitable_operators;
    std::vector<std::string> received;
    const auto receive = [&]() -> asio::awaitable<void> {
      while (received.size() < asked.size()) {
        auto r = co_await poll_until(receiver_loop, incoming<Publish>(), 10s);
        if (!got(r)) break;
        const std::string& payload = (*r)->incoming<Publish>()->payload;
        received.push_back(payload.substr(0, payload.find(':')));
      }
      // Nothing more comes: none went out twice.
      EXPECT_FALSE(got(co_await poll_until(receiver_loop, incoming<Publish>(), 300ms)));
    };
    std::size_t acknowledged = 0;
    const auto acknowledge = [&]() -> asio::awaitable<void> {
      while (acknowledged < asked.size()) {
        auto r = co_await poll_until(writer_loop, incoming<PubAck>(), 10s);
        EXPECT_TRUE(!r || *r) << r->error().text;
        if (!got(r)) break;
        ++acknowledged;
      }
    };
    co_await (receive() && acknowledge());
    EXPECT_EQ(received, asked);
    EXPECT_EQ(acknowledged, asked.size());
  }());
}

// A mosquitto with its default settings takes at most 20 QoS 2 flows in from one client
// at once and drops the messages past that unseen: its MQTT 3.1.1 PUBREC cannot say so.
// A burst of QoS 2 publishes, on loopback and over a link with a 100 ms round trip,
// reaches a subscriber whole, each message once and in order.
TEST_F(MqttFaultTest, AQos2BurstReachesABrokerWithDefaultSettingsWholeAndInOrder) {
  const std::string proxy_ip = test_ip(71, 10);
  const std::string broker_ip = test_ip(71, 11);
  make_certs({proxy_ip, broker_ip});
  MosquittoBroker broker(dir_.path() / "broker", certs_, broker_ip, {{"console", "pw"}});
  FaultProxy proxy(proxy_ip + ":8883", broker_ip + ":8883");
  proxy.command("latency 50");  // each way
  struct Case {
    const char* link;
    std::string ip;
    int count;
  };
  for (const Case& c :
       {Case{"loopback", broker_ip, 200}, Case{"100 ms round trip", proxy_ip, 30}}) {
    SCOPED_TRACE(c.link);
    run(io_, [&]() -> asio::awaitable<void> {
      auto [receiver, receiver_loop] = make_client(
          io_.get_executor(), options_for(certs_, broker_ip, "console", "pw", "receiver"), 8);
      EXPECT_TRUE(receiver.try_subscribe("burst/w", QoS::exactly_once));
      EXPECT_TRUE(got(co_await poll_until(receiver_loop, incoming<SubAck>())));

      auto o = options(c.ip);
      o.client_id = "writer";
      o.verify_server_name = false;  // through the proxy, the broker's certificate
      auto [writer, writer_loop] = make_client(io_.get_executor(), o, 256);
      for (int i = 0; i < c.count; ++i) {
        EXPECT_TRUE(writer.try_publish("burst/w", QoS::exactly_once, false, std::to_string(i)));
      }
      // The writer's loop reads ahead on its own once connected.
      auto connack = co_await poll_for(writer_loop, 10s);
      EXPECT_TRUE(got(connack) && (*connack)->incoming<ConnAck>());

      std::vector<std::string> received;
      for (;;) {
        auto r =
            co_await poll_for(receiver_loop, received.size() < std::size_t(c.count) ? 5s : 500ms);
        if (!r) break;
        EXPECT_TRUE(*r) << r->error().text;
        if (!*r) break;
        if (auto* p = (*r)->incoming<Publish>()) received.push_back(p->payload);
      }
      std::vector<std::string> sent;
      for (int i = 0; i < c.count; ++i) sent.push_back(std::to_string(i));
      EXPECT_EQ(received, sent);

      // Every flow of the writer completed, none with an error.
      int completed = 0;
      while (completed < c.count) {
        auto r = co_await poll_until(writer_loop, incoming<PubComp>(), 5s);
        if (!got(r)) break;
        ++completed;
      }
      EXPECT_EQ(completed, c.count);
    }());
  }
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
