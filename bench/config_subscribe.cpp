// What entering and leaving a unit's configuration page costs on the wire. The page takes
// its topics (some 2,040) in one request and lets go of them all when it leaves; the
// requests reach the unit's broker through the session's client handle. Over a delaying
// link (a delay line on loopback, 50 ms each way: a 100 ms round trip) to mosquitto with
// mutual TLS, two ways on the same handle, alternating, each on a fresh connection:
//   ours:   `subscribe_all` / `unsubscribe_all`, the topics in few packets;
//   anchor: `subscribe` / `unsubscribe` per topic, one filter a packet, as before.
// Counts the SUBSCRIBE and UNSUBSCRIBE packets the client wrote and times the road from
// the request to the last SUBACK (UNSUBACK). Medians over the rounds.
//
// Prints per way the packets and times, then "ratio <anchor's time to the last SUBACK
// over ours>", "unsubscribe_ratio" likewise for leaving, "packet_ratio <anchor's
// packets over ours>", and the load before and after.
//
//   bench_config_subscribe [rounds] [topics]     (default 5 and 2040; loopback only)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "drain_support.hpp"
#include "mqtt/filter_packets.hpp"
#include "mqtt/tls.hpp"
#include "sessions/mqtt_client_handle.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace asio = boost::asio;
using namespace corvane;
using namespace corvane::bench;
using Wall = std::chrono::steady_clock;

namespace {

const std::string user = "bench";
const std::string password = "bench-password";

// Distinct topics shaped as a configuration page's: boards, their points and each point's
// fields.
std::vector<std::string> config_topics(std::size_t n) {
  static const char* const boards[] = {"powerComm", "airHandler", "cooling", "heating"};
  static const char* const points[] = {"VFD", "A2L", "BIN", "MOUT", "AIN", "AOUT"};
  static const char* const fields[] = {"selection", "minimum", "maximum", "offset", "units"};
  std::vector<std::string> topics;
  for (std::size_t i = 0; i < n; ++i) {
    // Mixed radix: field, point, board, then the point's number, which keeps growing.
    topics.push_back(fmt::format("cfg/i/gc/boards/{}/1/{}/{}/{}", boards[i / 30 % 4],
                                 points[i / 5 % 6], 1 + i / 120, fields[i % 5]));
  }
  return topics;
}

// A delay line on loopback: every byte that reaches one side goes on to the other 50 ms
// later, both ways, whatever else is on the way (a proxy that waits after each read would
// add the wait of the read before).
class DelayLink {
 public:
  DelayLink(const std::string& listen, const std::string& target, std::chrono::milliseconds delay)
      : acceptor_(io_, {asio::ip::make_address(listen), 8883}),
        target_(asio::ip::make_address(target), 8883),
        delay_(delay) {
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~DelayLink() {
    io_.stop();
    thread_.join();
  }

 private:
  using Socket = asio::ip::tcp::socket;
  struct Chunk {
    Wall::time_point due;
    std::string bytes;
  };

  asio::awaitable<void> accept() {
    for (;;) {
      auto near = std::make_shared<Socket>(co_await acceptor_.async_accept(asio::use_awaitable));
      auto far = std::make_shared<Socket>(io_);
      co_await far->async_connect(target_, asio::use_awaitable);
      near->set_option(asio::ip::tcp::no_delay(true));
      far->set_option(asio::ip::tcp::no_delay(true));
      asio::co_spawn(io_, pipe(near, far), asio::detached);
      asio::co_spawn(io_, pipe(far, near), asio::detached);
    }
  }
  // Reads `from` as bytes come and writes each read to `to` once it is due.
  asio::awaitable<void> pipe(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to) {
    auto queue = std::make_shared<std::deque<Chunk>>();
    auto wake = std::make_shared<asio::steady_timer>(io_, Wall::time_point::max());
    asio::co_spawn(io_, deliver(queue, wake, to), asio::detached);
    char buffer[65536];
    for (;;) {
      auto [ec, n] =
          co_await from->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      queue->push_back({Wall::now() + delay_, std::string(buffer, n)});
      wake->cancel();
    }
    queue->push_back({Wall::now() + delay_, {}});  // the end, as late as the bytes
    wake->cancel();
  }
  asio::awaitable<void> deliver(std::shared_ptr<std::deque<Chunk>> queue,
                                std::shared_ptr<asio::steady_timer> wake,
                                std::shared_ptr<Socket> to) {
    for (;;) {
      if (queue->empty()) {
        wake->expires_at(Wall::time_point::max());
        (void)co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      asio::steady_timer due(io_, queue->front().due);
      co_await due.async_wait(asio::use_awaitable);
      Chunk chunk = std::move(queue->front());
      queue->pop_front();
      if (chunk.bytes.empty()) {
        boost::system::error_code ignored;
        to->shutdown(Socket::shutdown_send, ignored);
        co_return;
      }
      auto [ec, written] = co_await asio::async_write(*to, asio::buffer(chunk.bytes),
                                                      asio::as_tuple(asio::use_awaitable));
      if (ec || written != chunk.bytes.size()) co_return;
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::endpoint target_;
  std::chrono::milliseconds delay_;
  std::thread thread_;
};

struct Phase {
  std::size_t packets = 0;
  double seconds = 0;
};
struct Round {
  Phase subscribe;
  Phase unsubscribe;
};

enum class Way { ours, anchor };

// One connection: the page enters (all topics), then leaves (all topics).
Round run_round(asio::io_context& io, const mqtt::MqttOptions& options,
                const std::vector<std::string>& topics, Way way) {
  auto [client, loop] = mqtt::make_client(io.get_executor(), options, 2048);
  auto work = [&, client = client, loop = std::move(loop)]() mutable -> asio::awaitable<Round> {
    for (;;) {
      auto e = co_await loop.poll();
      if (!e) die("connect: " + e.error().text);
      if (e->incoming<mqtt::ConnAck>()) break;
    }
    sessions::MqttClientSender sender(client, std::make_shared<sessions::ConnectionTopics>());
    Round round;
    for (const bool entering : {true, false}) {
      const auto kind = entering ? mqtt::FilterPacket::subscribe : mqtt::FilterPacket::unsubscribe;
      const std::size_t packets =
          way == Way::anchor
              ? topics.size()
              : mqtt::filter_packet_ends(
                    topics.size(), [&](std::size_t i) { return topics[i].size(); }, kind)
                    .size();
      const auto start = Wall::now();
      // The page's request is handed over at once; the acknowledgements are read meanwhile.
      auto handed = asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            sessions::TopicRefusals refused;
            // Each wait in a statement of its own: g++ 12 mishandles co_await in a conditional.
            if (way == Way::ours && entering) {
              refused = co_await sender.subscribe_all(topics);
            } else if (way == Way::ours) {
              refused = co_await sender.unsubscribe_all(topics);
            } else {
              for (const std::string& topic : topics) {
                std::optional<Status> done;
                if (entering) {
                  done = co_await sender.subscribe(topic);
                } else {
                  done = co_await sender.unsubscribe(topic);
                }
                if (!*done) refused.push_back({topic, done->error()});
              }
            }
            if (!refused.empty()) die("refused: " + refused.front().error);
          },
          asio::use_future);
      std::size_t written = 0;
      std::size_t acknowledged = 0;
      Wall::time_point last = start;
      while (acknowledged < packets) {
        auto e = co_await loop.poll();
        if (!e) die("connection: " + e.error().text);
        if (const auto* sent = e->outgoing()) {
          written +=
              sent->kind == mqtt::Outgoing::subscribe || sent->kind == mqtt::Outgoing::unsubscribe;
        }
        if (e->incoming<mqtt::SubAck>() || e->incoming<mqtt::UnsubAck>()) {
          ++acknowledged;
          last = e->at;  // when it was read, not when this loop took it
        }
      }
      // Every request went out, so the hand-over is over but for its return.
      while (handed.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        co_await asio::post(io, asio::use_awaitable);
      }
      handed.get();
      const double seconds = std::chrono::duration<double>(last - start).count();
      (entering ? round.subscribe : round.unsubscribe) = Phase{written, seconds};
    }
    co_await loop.stop();
    co_return round;
  };
  auto done = asio::co_spawn(io, work(), asio::use_future);
  return wait(done);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2040;
  set_program_name("bench_config_subscribe");
  if (rounds <= 0 || n == 0) die("rounds and topics must be positive");
  ::setenv("CORVANE_TEST_RUN", "1", 1);  // the dial guard keeps the bench on loopback
  std::printf("load before: %s\n", load_line().c_str());

  const std::string broker_ip = testing::test_ip(80, 11);
  const std::string proxy_ip = testing::test_ip(80, 12);
  testing::TempDir dir;
  auto certs = testing::generate_certs(dir.path() / "certs", {broker_ip});
  testing::MosquittoBroker broker(dir.path() / "broker", certs, broker_ip, {{user, password}});
  DelayLink link(proxy_ip, broker_ip, std::chrono::milliseconds(50));

  // As the console runs its device sessions: one network thread.
  asio::io_context io(1);
  auto guard = asio::make_work_guard(io);
  std::thread thread([&] { io.run(); });

  mqtt::MqttOptions options;
  options.host = proxy_ip;
  options.user_name = user;
  options.password = password;
  options.tls = client_tls(certs);
  options.verify_server_name = false;  // the broker's certificate names its own address
  const auto topics = config_topics(n);

  std::vector<double> ours_in, ours_out, anchor_in, anchor_out;
  Round ours{}, anchor{};
  for (int r = 0; r < rounds; ++r) {
    options.client_id = fmt::format("bench-ours-{}", r);
    ours = run_round(io, options, topics, Way::ours);
    options.client_id = fmt::format("bench-anchor-{}", r);
    anchor = run_round(io, options, topics, Way::anchor);
    ours_in.push_back(ours.subscribe.seconds);
    ours_out.push_back(ours.unsubscribe.seconds);
    anchor_in.push_back(anchor.subscribe.seconds);
    anchor_out.push_back(anchor.unsubscribe.seconds);
  }
  const double in_ours = median(ours_in), in_anchor = median(anchor_in);
  const double out_ours = median(ours_out), out_anchor = median(anchor_out);
  std::printf("%zu topics over a 100 ms round trip, %d rounds\n", n, rounds);
  std::printf("entering: ours %zu SUBSCRIBEs, %.3f s to the last SUBACK; anchor %zu, %.3f s\n",
              ours.subscribe.packets, in_ours, anchor.subscribe.packets, in_anchor);
  std::printf("leaving: ours %zu UNSUBSCRIBEs, %.3f s to the last UNSUBACK; anchor %zu, %.3f s\n",
              ours.unsubscribe.packets, out_ours, anchor.unsubscribe.packets, out_anchor);
  std::printf("load after: %s\n", load_line().c_str());
  std::printf("ratio %.2f\n", in_anchor / in_ours);
  std::printf("unsubscribe_ratio %.2f\n", out_anchor / out_ours);
  std::printf("packet_ratio %.1f\n",
              static_cast<double>(anchor.subscribe.packets + anchor.unsubscribe.packets) /
                  static_cast<double>(ours.subscribe.packets + ours.unsubscribe.packets));
  std::fflush(stdout);
  guard.reset();
  io.stop();
  thread.join();
  return 0;
}
