// How fast our MQTT client takes a backlog off its socket, beside mosquitto_sub in the
// same run. A subscriber connects over mutual TLS and subscribes, then stops reading
// (mosquitto_sub is stopped with SIGSTOP; our client is simply not polled); a publisher
// fills the broker with N messages (200-byte payloads over 1,000 topics; the broker
// queues without limit); the subscriber resumes and the time to its N-th message
// counts. Once with QoS 0 messages, once with QoS 1. Prints "ratio <ours/theirs>".
//
//   bench_mqtt_drain [N]     (default 100000; loopback only)

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "mqtt/client.hpp"
#include "mqtt/tls.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace asio = boost::asio;
using namespace corvane;
using namespace corvane::mqtt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string broker_ip = testing::test_ip(80, 1);
const std::string user = "bench";
const std::string password = "bench-password";
constexpr int topic_count = 1000;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_mqtt_drain: %s\n", why.c_str());
  std::exit(1);
}

template <class T>
T wait(std::future<T>& f, std::chrono::seconds limit = 120s) {
  if (f.wait_for(limit) != std::future_status::ready) die("timed out");
  return f.get();
}

struct Bench {
  asio::io_context& io;
  testing::TestCerts certs;
  std::shared_ptr<asio::ssl::context> tls;
  std::size_t n;
  std::string payload = std::string(200, 'v');

  MqttOptions options(const std::string& id) const {
    MqttOptions o;
    o.client_id = id;
    o.host = broker_ip;
    o.user_name = user;
    o.password = password;
    o.tls = tls;
    return o;
  }

  // Publishes `count` messages at `qos`, then waits until the broker has routed them
  // all: it handles one client's packets in order, so the acknowledgement of a final
  // QoS 1 message on an unsubscribed topic comes after every earlier one was queued.
  void fill(QoS qos, std::size_t count) {
    auto [client, loop] = make_client(io.get_executor(), options("bench-publisher"), 2048);
    auto work = [&, c = client]() mutable -> asio::awaitable<void> {
      for (std::size_t i = 0; i < count; ++i) {
        auto ok = co_await c.publish("bench/data/" + std::to_string(i % topic_count), qos, false,
                                     payload);
        if (!ok) die(ok.error());
      }
      auto ok = co_await c.publish("fence", QoS::at_least_once, false, "end");
      if (!ok) die(ok.error());
    };
    auto published = asio::co_spawn(io, work(), asio::use_future);
    std::size_t wanted = (qos == QoS::at_least_once ? count : 0) + 1;
    auto drained = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          std::size_t acks = 0;
          while (acks < wanted) {
            auto e = co_await loop.poll();
            if (!e) die("publisher: " + e.error().text);
            if (e->incoming<PubAck>()) ++acks;
          }
        },
        asio::use_future);
    wait(published);
    wait(drained);
  }

  // mosquitto_sub -v prints one line per message; the lines are counted as they come.
  double mosquitto_sub_seconds(QoS qos) {
    testing::PeerProcess sub({"/usr/bin/mosquitto_sub",
                              "-h",
                              broker_ip,
                              "-p",
                              "8883",
                              "--cafile",
                              certs.ca().string(),
                              "--cert",
                              certs.client_cert().string(),
                              "--key",
                              certs.client_key().string(),
                              "-u",
                              user,
                              "-P",
                              password,
                              "-i",
                              "bench-mosquitto-sub",
                              "-q",
                              std::to_string(static_cast<int>(qos)),
                              "-t",
                              "bench/#",
                              "-v"});
    std::size_t data_lines = 0;
    std::string partial;
    auto read_lines = [&](std::chrono::milliseconds timeout) {
      pollfd p{sub.output_fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
      char buf[1 << 16];
      auto got = ::read(sub.output_fd(), buf, sizeof buf);
      if (got <= 0) die("mosquitto_sub ended");
      partial.append(buf, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n', start)) {
        if (partial.compare(start, 11, "bench/data/") == 0) ++data_lines;
        start = nl + 1;
      }
      partial.erase(0, start);
      return true;
    };
    // Subscribed once a marker comes through.
    auto [marker, marker_loop] = make_client(io.get_executor(), options("bench-marker"), 8);
    asio::co_spawn(
        io,
        [&, l = std::move(marker_loop)]() mutable -> asio::awaitable<void> {
          for (;;) {
            if (!co_await l.poll()) co_return;
          }
        },
        asio::detached);
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
      (void)marker.try_publish("bench/ready", QoS::at_most_once, false, "x");
      ready = read_lines(100ms);
    }
    if (!ready) die("mosquitto_sub did not subscribe");
    ::kill(sub.pid(), SIGSTOP);
    fill(qos, n);
    auto start = Clock::now();
    ::kill(sub.pid(), SIGCONT);
    while (data_lines < n) {
      if (!read_lines(30s)) die("mosquitto_sub stalled");
    }
    auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sub.stop();
    return seconds;
  }

  double our_client_seconds(QoS qos) {
    auto [client, loop] = make_client(io.get_executor(), options("bench-ours"), 64);
    (void)client.try_subscribe("bench/#", qos);
    auto setup = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          bool subscribed = false;
          while (!subscribed) {
            auto e = co_await loop.poll();
            if (!e) die("subscriber: " + e.error().text);
            subscribed = e->incoming<SubAck>() != nullptr;
          }
        },
        asio::use_future);
    wait(setup);
    // From here nobody polls: the socket is not read while the broker fills up.
    fill(qos, n);
    auto drained = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<Clock::time_point> {
          std::size_t received = 0;
          while (received < n) {
            auto e = co_await loop.poll();
            if (!e) die("subscriber: " + e.error().text);
            if (auto* p = e->incoming<Publish>(); p && p->topic.starts_with("bench/data/"))
              ++received;
          }
          co_return Clock::now();
        },
        asio::use_future);
    auto start = Clock::now();
    auto end = wait(drained);
    return std::chrono::duration<double>(end - start).count();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  if (n == 0) die("N must be positive");
  ::setenv("CORVANE_TEST_RUN", "1", 1);  // the dial guard keeps the bench on loopback

  testing::TempDir dir;
  auto certs = testing::generate_certs(dir.path() / "certs", {broker_ip});
  testing::MosquittoBroker broker(dir.path() / "broker", certs, broker_ip, {{user, password}},
                                  {"--max-queued", "0"});
  auto material =
      parse_tls_material(testing::read_file(certs.ca()), testing::read_file(certs.client_cert()),
                         testing::read_file(certs.client_key()));
  if (!material) die(material.error());
  auto tls = make_tls_context(*material);
  if (!tls) die(tls.error());

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

  Bench bench{io, certs, *tls, n};
  double theirs_total = 0, ours_total = 0;
  for (auto qos : {QoS::at_most_once, QoS::at_least_once}) {
    double theirs = bench.mosquitto_sub_seconds(qos);
    double ours = bench.our_client_seconds(qos);
    theirs_total += theirs;
    ours_total += ours;
    std::printf("qos %d: mosquitto_sub %.0f msg/s, ours %.0f msg/s, ratio %.2f\n",
                static_cast<int>(qos), static_cast<double>(n) / theirs,
                static_cast<double>(n) / ours, theirs / ours);
  }
  std::printf("ratio %.2f\n", theirs_total / ours_total);
  std::fflush(stdout);
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
  return 0;
}
