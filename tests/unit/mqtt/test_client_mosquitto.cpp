// The client against real mosquitto brokers with mutual TLS on loopback. Each test has
// its own address, test_ip(70, n), so that ctest can run them side by side.

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "core/manual_clock.hpp"
#include "mqtt/read_pacing.hpp"
#include "mqtt_test_support.hpp"
#include "support/temp_dir.hpp"

namespace corvane::mqtt {
namespace {

using namespace testing;
using corvane::testing::MosquittoBroker;

const std::string user = "console";
const std::string password = "broker-secret";

class MqttMosquittoTest : public ::testing::Test {
 protected:
  // The broker at `ip`, with the test CA, our client certificate and one user.
  void start_broker(const std::string& ip, std::vector<std::string> extra = {}) {
    ip_ = ip;
    certs_ = corvane::testing::generate_certs(dir_.path() / "certs", {ip});
    broker_.emplace(dir_.path() / "broker", certs_, ip,
                    std::vector<corvane::testing::BrokerUser>{{user, password}}, std::move(extra));
  }
  MqttOptions options(const std::string& client_id = "test-client") {
    return options_for(certs_, ip_, user, password, client_id);
  }

  corvane::testing::TempDir dir_;
  TestCerts certs_;
  std::string ip_;
  std::optional<MosquittoBroker> broker_;
  asio::io_context io_;
};

// Polls until CONNACK; fails the test on anything else.
asio::awaitable<void> expect_connack(EventLoop& loop) {
  auto r = co_await poll_for(loop, 10s);
  EXPECT_TRUE(r && *r) << (r && !*r ? r->error().text : "no event");
  if (r && *r) {
    EXPECT_NE((*r)->incoming<ConnAck>(), nullptr);
  }
}

TEST_F(MqttMosquittoTest, SubscribesAndReceivesRetainedAndLiveMessages) {
  start_broker(test_ip(70, 1));
  run(io_, [&]() -> asio::awaitable<void> {
    auto [publisher, pub_loop] = make_client(io_.get_executor(), options("unit"), 64);
    EXPECT_TRUE(publisher.try_publish("Corvane/version/app", QoS::at_least_once, true, "4.2.0"));
    co_await expect_connack(pub_loop);
    EXPECT_TRUE(got(co_await poll_until(pub_loop, incoming<PubAck>())));

    auto [client, loop] = make_client(io_.get_executor(), options("console"), 2048);
    // Queued before the connection exists.
    EXPECT_TRUE(client.try_subscribe_many(
        {{"Corvane/#", QoS::at_least_once}, {"note/i/active", QoS::at_most_once}}));
    co_await expect_connack(loop);
    auto suback = co_await poll_until(loop, incoming<SubAck>());
    EXPECT_TRUE(suback && *suback);
    if (suback && *suback) {
      EXPECT_EQ((*suback)->incoming<SubAck>()->return_codes, (std::vector<std::uint8_t>{1, 0}));
      EXPECT_TRUE((*suback)->round_trip.has_value());
    }
    auto retained = co_await poll_until(loop, incoming<Publish>());
    EXPECT_TRUE(retained && *retained);
    if (retained && *retained) {
      const auto* p = (*retained)->incoming<Publish>();
      EXPECT_EQ(p->topic, "Corvane/version/app");
      EXPECT_EQ(p->payload, "4.2.0");
      EXPECT_TRUE(p->retain);
    }

    EXPECT_TRUE(
        co_await publisher.publish("Corvane/IP", QoS::at_most_once, false, R"({"mac":"00:11"})"));
    auto live = co_await poll_until(pub_loop, outgoing(Outgoing::publish));
    EXPECT_TRUE(live && *live);
    auto received = co_await poll_until(loop, incoming<Publish>());
    EXPECT_TRUE(received && *received);
    if (received && *received) {
      const auto* p = (*received)->incoming<Publish>();
      EXPECT_EQ(p->topic, "Corvane/IP");
      EXPECT_FALSE(p->retain);
    }
  }());
}

// A burst comes off the socket in few reads: poll_batch hands each read's events over
// together, in the order they were sent, never more than asked for at once.
TEST_F(MqttMosquittoTest, ABurstIsPolledInOrderedBatches) {
  start_broker(test_ip(70, 10));
  run(io_, [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto [client, loop] = make_client(io_.get_executor(), options(), 2048);
    EXPECT_TRUE(client.try_subscribe("burst/#", QoS::at_most_once));
    co_await expect_connack(loop);
    EXPECT_TRUE(got(co_await poll_until(loop, incoming<SubAck>())));

    constexpr int count = 300;
    constexpr std::size_t most = 64;
    // Queued at once, so they go out in few writes and come back in few reads.
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(client.try_publish("burst/" + std::to_string(i % 7), QoS::at_most_once, false,
                                     std::to_string(i)));
    }
    std::vector<std::string> payloads;
    std::size_t batches = 0;
    std::size_t largest = 0;
    asio::steady_timer deadline(co_await asio::this_coro::executor, 10s);
    while (payloads.size() < static_cast<std::size_t>(count)) {
      auto next = co_await (loop.poll_batch(most) || deadline.async_wait(asio::use_awaitable));
      if (next.index() != 0) break;
      auto& batch = std::get<0>(next);
      EXPECT_FALSE(batch.empty());
      EXPECT_LE(batch.size(), most);
      std::size_t published = 0;
      for (const auto& event : batch) {
        EXPECT_TRUE(event) << (event ? "" : event.error().text);
        if (!event) co_return;
        if (const auto* p = event->incoming<Publish>()) {
          EXPECT_EQ(p->topic, "burst/" + std::to_string(payloads.size() % 7));
          payloads.push_back(p->payload);
          ++published;
        }
      }
      if (published > 0) ++batches;
      largest = std::max(largest, published);
    }
    EXPECT_EQ(payloads.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(payloads[i], std::to_string(i));
    EXPECT_GT(largest, 1u);
    EXPECT_LT(batches, static_cast<std::size_t>(count));
  }());
}

// Paced reads: a steady stream of small messages comes a few to a read, in order and
// complete, while a message on a connection that has been quiet is read at once.
TEST_F(MqttMosquittoTest, PacedReadsTakeAStreamInFewReadsAndAQuietMessageAtOnce) {
  start_broker(test_ip(70, 11));
  run(io_, [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    constexpr auto pacing = 200ms;
    auto paced = options("console");
    paced.read_pacing = pacing;
    auto [client, loop] = make_client(io_.get_executor(), paced, 2048);
    EXPECT_TRUE(client.try_subscribe("stream/#", QoS::at_most_once));
    co_await expect_connack(loop);
    EXPECT_TRUE(got(co_await poll_until(loop, incoming<SubAck>())));
    auto [publisher, pub_loop] = make_client(io_.get_executor(), options("unit"), 64);
    co_await expect_connack(pub_loop);

    // One message every 10 ms for 200 ms: unpaced, about one read each.
    constexpr int count = 20;
    asio::co_spawn(
        io_,
        [&publisher]() -> asio::awaitable<void> {
          asio::steady_timer gap(co_await asio::this_coro::executor);
          for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(
                publisher.try_publish("stream/value", QoS::at_most_once, false, std::to_string(i)));
            gap.expires_after(10ms);
            co_await gap.async_wait(asio::use_awaitable);
          }
        },
        [](std::exception_ptr) {});
    std::vector<std::string> payloads;
    std::size_t reads = 0;
    asio::steady_timer deadline(co_await asio::this_coro::executor, 10s);
    while (payloads.size() < static_cast<std::size_t>(count)) {
      auto next = co_await (loop.poll_batch(64) || deadline.async_wait(asio::use_awaitable));
      if (next.index() != 0) break;
      std::size_t published = 0;
      for (const auto& event : std::get<0>(next)) {
        EXPECT_TRUE(event) << (event ? "" : event.error().text);
        if (!event) co_return;
        if (const auto* p = event->incoming<Publish>()) {
          payloads.push_back(p->payload);
          ++published;
        }
      }
      if (published > 0) ++reads;
    }
    EXPECT_EQ(payloads.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(payloads[i], std::to_string(i));
    EXPECT_LE(reads, 4u);

    // Quiet for longer than any pause, then one message: no pause stands before its read.
    asio::steady_timer quiet(co_await asio::this_coro::executor, 3 * pacing);
    co_await quiet.async_wait(asio::use_awaitable);
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(publisher.try_publish("stream/value", QoS::at_most_once, false, "quiet"));
    auto received = co_await poll_until(loop, incoming<Publish>());
    EXPECT_TRUE(received && *received);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, pacing);
  }());
}

// The pause after a read: only a quick read that left room in the buffer is followed
// by one; a read that filled it is read again at once, and so is a read that waited.
TEST(ReadPacing, OnlyAQuickReadWithRoomLeftIsFollowedByAPause) {
  using detail::next_paced_read;
  using Steady = std::chrono::steady_clock;
  constexpr Steady::duration pacing = 4ms;
  const Steady::time_point start(40ms);  // on a multiple of the interval
  const std::optional<Steady::time_point> at_once;
  struct Case {
    const char* what;
    Steady::duration took;
    std::size_t bytes;
    Steady::duration step;
    std::optional<Steady::time_point> next;
  };
  const std::vector<Case> cases = {
      {"a quick read with room left", 1ms, 1023, pacing, Steady::time_point(44ms)},
      {"a read that filled the buffer", 1ms, 1024, pacing, at_once},
      {"a read as long as the interval", pacing, 10, pacing, Steady::time_point(44ms)},
      {"a read that waited longer", pacing + 1ns, 10, pacing, at_once},
      {"unpaced", 1ms, 10, Steady::duration::zero(), at_once},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_paced_read(start, start + c.took, c.bytes, 1024, c.step), c.next) << c.what;
  }
  // Off the grid, the pause ends on the next multiple of the interval.
  EXPECT_EQ(next_paced_read(start + 1ms, start + 2ms, 10, 1024, pacing), Steady::time_point(48ms));
}

TEST_F(MqttMosquittoTest, PublishesAtEachQosAndAcknowledgesIncomingOnes) {
  start_broker(test_ip(70, 2));
  run(io_, [&]() -> asio::awaitable<void> {
    auto [client, loop] = make_client(io_.get_executor(), options(), 64);
    EXPECT_TRUE(client.try_subscribe("echo/#", QoS::exactly_once));
    co_await expect_connack(loop);
    EXPECT_TRUE(got(co_await poll_until(loop, incoming<SubAck>())));

    // QoS 0: only the notice of the packet sent, and the echo.
    EXPECT_TRUE(client.try_publish("echo/0", QoS::at_most_once, false, "zero"));
    auto sent = co_await poll_until(loop, outgoing(Outgoing::publish));
    EXPECT_TRUE(sent && *sent && (*sent)->outgoing()->packet_id == 0);
    EXPECT_TRUE(got(co_await poll_until(loop, incoming<Publish>())));

    // QoS 1: PUBACK with its round trip; the echo arrives at QoS 1 and is acknowledged.
    EXPECT_TRUE(client.try_publish("echo/1", QoS::at_least_once, false, "one"));
    std::vector<std::string> seen;
    bool puback = false, echo_acked = false;
    while (!(puback && echo_acked)) {
      auto r = co_await poll_for(loop, 5s);
      if (!r || !*r) break;
      const auto& e = **r;
      if (e.incoming<PubAck>()) {
        puback = true;
        EXPECT_TRUE(e.round_trip && *e.round_trip > 0ns);
      }
      if (e.outgoing() && e.outgoing()->kind == Outgoing::pub_ack) echo_acked = true;
    }
    EXPECT_TRUE(puback);
    EXPECT_TRUE(echo_acked);

    // QoS 2 both ways: PUBREC, our PUBREL, PUBCOMP; for the echo our PUBREC and PUBCOMP.
    EXPECT_TRUE(client.try_publish("echo/2", QoS::exactly_once, false, "two"));
    std::vector<std::string> order;
    for (int i = 0; i < 40 && order.size() < 8; ++i) {
      auto r = co_await poll_for(loop, 5s);
      if (!r || !*r) break;
      const auto& e = **r;
      if (auto* in = e.incoming()) {
        if (std::holds_alternative<PubRec>(*in) || std::holds_alternative<PubComp>(*in)) {
          EXPECT_TRUE(e.round_trip.has_value()) << packet_name(*in);
        }
        order.push_back("in " + std::string(packet_name(*in)));
      } else {
        order.push_back("out " + std::string(outgoing_name(e.outgoing()->kind)));
      }
    }
    auto has = [&](const std::string& s) {
      return std::find(order.begin(), order.end(), s) != order.end();
    };
    for (auto s : {"out PUBLISH", "in PUBREC", "out PUBREL", "in PUBCOMP", "in PUBLISH",
                   "out PUBREC", "in PUBREL", "out PUBCOMP"}) {
      EXPECT_TRUE(has(s)) << s;
    }
  }());
}

TEST_F(MqttMosquittoTest, KeepAlivePingsAreAnswered) {
  start_broker(test_ip(70, 3));
  run(io_, [&]() -> asio::awaitable<void> {
    auto o = options();
    o.keep_alive = 1s;
    auto [client, loop] = make_client(io_.get_executor(), o, 8);
    co_await expect_connack(loop);
    for (int i = 0; i < 2; ++i) {
      auto ping = co_await poll_until(loop, outgoing(Outgoing::ping_req), 3s);
      EXPECT_TRUE(ping && *ping);
      auto pong = co_await poll_until(loop, incoming<PingResp>(), 3s);
      EXPECT_TRUE(pong && *pong);
      if (pong && *pong) {
        EXPECT_TRUE((*pong)->round_trip.has_value());
      }
    }
  }());
}

TEST_F(MqttMosquittoTest, RefusedConnectionsGiveTheirErrorClasses) {
  start_broker(test_ip(70, 4));
  run(io_, [&]() -> asio::awaitable<void> {
    struct Case {
      const char* name;
      MqttOptions options;
      ErrorClass expected;
      std::vector<TlsRefusal> refusals = {TlsRefusal::none};  // what it may be told as
    };
    auto wrong_ca = options();
    wrong_ca.tls = tls_context({certs_.foreign_ca(), certs_.client_cert(), certs_.client_key()});
    auto foreign_client = options();
    foreign_client.tls =
        tls_context({certs_.ca(), certs_.foreign_client_cert(), certs_.foreign_client_key()});
    auto wrong_password = options();
    wrong_password.password = "wrong";
    auto unknown_user = options();
    unknown_user.user_name = "nobody";
    // The TLS failures say which side refused. The broker's refusal of our certificate
    // may reach us as its alert or, when its reset overtakes the alert, as the end of the
    // connection before CONNACK.
    std::vector<Case> cases = {
        {"server chain from another CA",
         wrong_ca,
         ErrorClass::fatal,
         {TlsRefusal::server_certificate_unverified}},
        {"client certificate of a foreign CA",
         foreign_client,
         ErrorClass::fatal,
         {TlsRefusal::client_certificate_refused, TlsRefusal::closed_during_handshake}},
        {"wrong password", wrong_password, ErrorClass::authentication},
        {"unknown user", unknown_user, ErrorClass::authentication},
    };
    for (auto& c : cases) {
      auto [client, loop] = make_client(io_.get_executor(), c.options, 8);
      auto r = co_await poll_for(loop, 10s);
      EXPECT_TRUE(r && !*r) << c.name << ": expected an error";
      if (!r || *r) continue;
      const auto& error = r->error();
      EXPECT_EQ(error_class(error), c.expected) << c.name << ": " << error.text;
      EXPECT_NE(std::find(c.refusals.begin(), c.refusals.end(), error.tls_refusal),
                c.refusals.end())
          << c.name << ": " << error.text;
      if (c.expected == ErrorClass::authentication) {
        EXPECT_EQ(error.kind, ConnectionErrorKind::connection_refused);
        EXPECT_TRUE(error.return_code == 4 || error.return_code == 5) << error.text;
      }
      if (std::string(c.name) == "server chain from another CA") {
        EXPECT_EQ(error.kind, ConnectionErrorKind::tls);
        EXPECT_NE(error.text.find("certificate verify failed"), std::string::npos) << error.text;
      }
    }
  }());
}

TEST_F(MqttMosquittoTest, BrokerRestartEndsTheConnectionAndTheNextPollReconnects) {
  start_broker(test_ip(70, 5));
  run(io_, [&]() -> asio::awaitable<void> {
    auto [client, loop] = make_client(io_.get_executor(), options(), 64);
    co_await expect_connack(loop);
    broker_->stop();
    auto lost = co_await poll_error(loop, 5s);
    EXPECT_TRUE(lost.has_value());
    if (lost) {
      EXPECT_EQ(lost->kind, ConnectionErrorKind::io) << lost->text;
    }
    // Requests made while the broker is away wait in the queue.
    auto queued = client.try_subscribe("after/restart", QoS::at_least_once);
    EXPECT_TRUE(queued) << (queued ? "" : queued.error());
    broker_->restart();
    bool reconnected = false;
    for (int attempt = 0; attempt < 20 && !reconnected; ++attempt) {
      auto r = co_await poll_for(loop, 5s);
      if (r && *r && (*r)->incoming<ConnAck>()) reconnected = true;
    }
    EXPECT_TRUE(reconnected);
    EXPECT_TRUE(got(co_await poll_until(loop, incoming<SubAck>())));
  }());
}

// stop() ends every coroutine of the loop and waits for them: on a live connection
// (reader, keep-alive on the manual clock, request pump) and in the middle of a TLS
// handshake that never completes (its connect deadline asleep on the manual clock).
// Nothing sleeps on the clock afterwards, and the loop refuses polls and requests.
TEST_F(MqttMosquittoTest, StopLeavesNoCoroutineOfTheLoopRunning) {
  start_broker(test_ip(70, 8));
  // Accepts TCP (the kernel's backlog does) and never answers the ClientHello.
  const std::string silent_ip = test_ip(70, 9);
  asio::ip::tcp::acceptor silent(io_,
                                 asio::ip::tcp::endpoint(asio::ip::make_address(silent_ip), 8883));
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "connected" : "in the handshake");
    ManualClock clock;
    auto o = options();
    o.clock = &clock;
    if (!live) o.host = silent_ip;
    run(io_, [&]() -> asio::awaitable<void> {
      auto [client, loop] = make_client(io_.get_executor(), o, 16);
      if (live) {
        co_await expect_connack(loop);
      } else {
        EXPECT_FALSE(co_await poll_for(loop, 300ms));
      }
      EXPECT_GE(loop.running_tasks(), 2u);
      EXPECT_EQ(clock.sleeper_count(), 1u);  // keep-alive, or the connect deadline
      co_await loop.stop();
      EXPECT_EQ(loop.running_tasks(), 0u);
      EXPECT_EQ(clock.sleeper_count(), 0u);
      auto polled = co_await loop.poll();
      EXPECT_FALSE(polled);
      if (!polled) {
        EXPECT_EQ(polled.error().text, "I/O error: Event loop has ended");
      }
      auto refused = client.try_publish("after/stop", QoS::at_most_once, false, "x");
      EXPECT_FALSE(refused);
      if (!refused) {
        EXPECT_EQ(refused.error(), "Event loop has ended");
      }
    }());
  }
}

// Outgoing, a packet over the limit is refused before it is queued. Incoming, a PUBLISH
// over it is read past without being held and acknowledged as its QoS asks (at QoS 2 the
// whole PUBREC, PUBREL, PUBCOMP exchange), and by nothing else, so that the broker does
// not send it again; the connection stays up for what follows.
TEST_F(MqttMosquittoTest, PacketsOverFourMebibytesAreRefusedOutgoingAndReadPastIncoming) {
  start_broker(test_ip(70, 6));
  run(io_, [&]() -> asio::awaitable<void> {
    const std::size_t limit = 4'194'304;
    const std::string topic = "big";
    // QoS 0 PUBLISH: 1 type byte, 4 length bytes, 2+3 topic bytes, payload.
    const std::size_t at_limit = limit - 1 - 4 - 2 - topic.size();

    auto [client, loop] = make_client(io_.get_executor(), options("receiver"), 64);
    auto over = client.try_publish(topic, QoS::at_most_once, false, std::string(at_limit + 1, 'x'));
    EXPECT_FALSE(over);
    if (!over) {
      EXPECT_EQ(over.error(),
                "Packet of 4194305 bytes exceeds the maximum packet size of 4194304 bytes");
    }
    EXPECT_TRUE(client.try_subscribe(topic, QoS::at_most_once));
    EXPECT_TRUE(client.try_subscribe("retained/#", QoS::at_least_once));
    EXPECT_TRUE(client.try_subscribe("exact/#", QoS::exactly_once));
    co_await expect_connack(loop);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(got(co_await poll_until(loop, incoming<SubAck>())));

    auto sender_options = options("sender");
    sender_options.max_outgoing_packet_size = 2 * limit;
    auto [sender, sender_loop] = make_client(io_.get_executor(), sender_options, 8);
    co_await expect_connack(sender_loop);
    // The sender's publish at QoS 1 or 2 is done with its PUBACK or PUBCOMP.
    const auto sent = [&](QoS qos) -> asio::awaitable<bool> {
      co_return got(co_await poll_until(
          sender_loop, qos == QoS::exactly_once ? incoming<PubComp>() : incoming<PubAck>(), 60s));
    };
    // At the limit it arrives. Four mebibytes through TLS twice take a while in a
    // sanitizer build: room for that.
    const auto big_wait = 60s;
    EXPECT_TRUE(sender.try_publish(topic, QoS::at_least_once, false, std::string(at_limit, 'a')));
    EXPECT_TRUE(co_await sent(QoS::at_least_once));
    auto fits = co_await poll_until(loop, incoming<Publish>(), big_wait);
    EXPECT_TRUE(fits && *fits);
    if (fits && *fits) {
      EXPECT_EQ((*fits)->incoming<Publish>()->payload.size(), at_limit);
    }

    // One byte more at QoS 0, five mebibytes retained at QoS 1 and four at QoS 2: each
    // read past and acknowledged as its QoS asks, and a small message after them still
    // arrives.
    const std::function<bool(const Event&)> oversized = [](const Event& e) {
      return e.oversized() != nullptr;
    };
    struct Case {
      std::string topic;
      std::size_t payload;
      QoS qos;
      bool retain;
    };
    const Case cases[] = {{topic, at_limit + 1, QoS::at_most_once, false},
                          {"retained/oa/temp", 5 * 1024 * 1024, QoS::at_least_once, true},
                          {"exact/cfg", at_limit, QoS::exactly_once, false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.topic);
      const QoS sent_qos = c.qos == QoS::exactly_once ? QoS::exactly_once : QoS::at_least_once;
      EXPECT_TRUE(sender.try_publish(c.topic, sent_qos, c.retain, std::string(c.payload, 'b')));
      EXPECT_TRUE(co_await sent(sent_qos));
      auto read_past = co_await poll_until(loop, oversized, big_wait);
      EXPECT_TRUE(got(read_past)) << (read_past && !*read_past ? read_past->error().text : "");
      if (!got(read_past)) co_return;
      const OversizedPublish& skipped = *(*read_past)->oversized();
      EXPECT_EQ(skipped.topic, c.topic);
      EXPECT_EQ(skipped.payload_size, c.payload);
      EXPECT_EQ(skipped.qos, c.qos);
      EXPECT_EQ(skipped.retain, false);  // a live delivery, not the retained copy

      // Every acknowledgement the receiver writes from here until the small message after
      // it has arrived.
      std::vector<std::string> acks;
      const std::function<bool(const Event&)> note_ack = [&](const Event& e) {
        const OutgoingNotice* out = e.outgoing();
        if (out && (out->kind == Outgoing::pub_ack || out->kind == Outgoing::pub_rec ||
                    out->kind == Outgoing::pub_comp)) {
          acks.push_back(fmt::format("{} {}", outgoing_name(out->kind), out->packet_id));
        }
        return false;
      };
      std::vector<std::string> expected;
      if (c.qos == QoS::at_least_once) {
        expected = {fmt::format("PUBACK {}", skipped.packet_id)};
      } else if (c.qos == QoS::exactly_once) {
        expected = {fmt::format("PUBREC {}", skipped.packet_id),
                    fmt::format("PUBCOMP {}", skipped.packet_id)};
      }
      // The exchange is over once its last acknowledgement has gone out.
      if (!expected.empty()) {
        auto done = co_await poll_until(
            loop,
            [&](const Event& e) {
              note_ack(e);
              return acks.size() >= expected.size();
            },
            10s);
        EXPECT_TRUE(got(done));
      }
      EXPECT_TRUE(sender.try_publish(topic, QoS::at_least_once, false, "after"));
      auto after = co_await poll_until(
          loop,
          [&](const Event& e) {
            note_ack(e);
            return e.incoming<Publish>() != nullptr;
          },
          10s);
      EXPECT_TRUE(got(after)) << (after && !*after ? after->error().text : "");
      if (got(after)) {
        EXPECT_EQ((*after)->incoming<Publish>()->payload, "after");
      }
      EXPECT_EQ(acks, expected);
    }
    // The retained copy comes with a new subscription, and is read past the same way.
    EXPECT_TRUE(client.try_subscribe("retained/oa/temp", QoS::at_least_once));
    auto retained = co_await poll_until(loop, oversized, big_wait);
    EXPECT_TRUE(got(retained)) << (retained && !*retained ? retained->error().text : "");
    if (got(retained)) {
      EXPECT_TRUE((*retained)->oversized()->retain);
    }
  }());
}

class MqttServerNameTest : public MqttMosquittoTest {};

TEST_F(MqttServerNameTest, DialledAddressMustBeInTheCertificateUnlessSwitchedOff) {
  // The broker's certificate names 127.0.0.254, not the address we dial.
  ip_ = test_ip(70, 7);
  certs_ = corvane::testing::generate_certs(dir_.path() / "certs", {ip_}, {{ip_, "127.0.0.254"}});
  broker_.emplace(dir_.path() / "broker", certs_, ip_,
                  std::vector<corvane::testing::BrokerUser>{{user, password}});
  run(io_, [&]() -> asio::awaitable<void> {
    {
      auto [client, loop] = make_client(io_.get_executor(), options(), 8);
      auto r = co_await poll_for(loop, 10s);
      EXPECT_TRUE(r && !*r);
      if (r && !*r) {
        EXPECT_EQ(r->error().kind, ConnectionErrorKind::tls);
        EXPECT_NE(r->error().text.find("IP address mismatch"), std::string::npos)
            << r->error().text;
      }
    }
    auto unchecked = options();
    unchecked.verify_server_name = false;
    auto [client, loop] = make_client(io_.get_executor(), unchecked, 8);
    co_await expect_connack(loop);
  }());
}

TEST(MqttDialGuard, AddressesOutsideLoopbackAreNeverDialledInTests) {
  asio::io_context io;
  MqttOptions o;
  o.client_id = "guarded";
  o.host = "192.0.2.1";  // documentation range; refused before any packet leaves
  o.tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, loop] = make_client(io.get_executor(), o, 8);
    auto r = co_await poll_for(loop, 5s);
    EXPECT_TRUE(r && !*r);
    if (r && !*r) {
      EXPECT_NE(r->error().text.find("refused"), std::string::npos) << r->error().text;
    }
  }());
}

}  // namespace
}  // namespace corvane::mqtt
