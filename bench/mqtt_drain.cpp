// How fast, and at what CPU cost, our MQTT client takes a backlog off its socket,
// beside two references in the same run: mosquitto_sub, and a libmosquitto loop that
// only checks and counts (the library that client is built on, at its leanest).
//
// Each subscriber connects over mutual TLS and subscribes, then stops reading
// (mosquitto_sub is stopped with SIGSTOP; our client is not polled; the libmosquitto
// loop is not run); a publisher fills the broker with N messages (200-byte payloads,
// each naming its sequence number, over 1,000 topics; the broker queues without limit);
// the subscriber resumes and the time to its N-th message counts. Every subscriber
// checks every payload, that each sequence number comes once, and the count per topic.
// Once with QoS 0 messages, once with QoS 1.
//
// CPU per message: mosquitto_sub from /proc/<pid>/stat, the libmosquitto loop (run on
// the main thread) from getrusage(RUSAGE_THREAD), ours from getrusage(RUSAGE_SELF)
// while only it works (its network thread; the main thread waits). Thread switches per
// message likewise (voluntary and involuntary). Our client reads at most 4096 messages
// ahead while it is not polled, outside the measured window (under 5 % of the default N).
//
// Prints per QoS the rates, CPU and switches, then "ratio <ours over mosquitto_sub>"
// and "cpu_ratio <libmosquitto's CPU per message over ours>", each the lower of the two
// QoS, and the load before and after.
//
//   bench_mqtt_drain [N]     (default 100000; loopback only)

#include <mosquitto.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "drain_support.hpp"
#include "mqtt/client.hpp"
#include "mqtt/tls.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace asio = boost::asio;
using namespace corvane;
using namespace corvane::mqtt;
using namespace corvane::bench;
using namespace std::chrono_literals;
using Wall = std::chrono::steady_clock;

namespace {

const std::string user = "bench";
const std::string password = "bench-password";
struct Bench {
  const DrainBroker& broker;
  std::size_t n;

  MqttOptions options(const std::string& id) const { return broker.options(id); }
  void fill(QoS qos) { broker.fill(n, qos); }
  Side mosquitto_sub(QoS qos) { return broker.mosquitto_sub(n, qos); }

  Side ours(QoS qos) {
    auto [client, loop] = make_client(broker.io.get_executor(), options("bench-ours"), 64);
    (void)client.try_subscribe("bench/#", qos);
    auto setup = asio::co_spawn(
        broker.io,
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
    // From here nobody polls: the socket is left unread while the broker fills up.
    fill(qos);
    DrainCheck check(n);
    auto before = rusage_of(RUSAGE_SELF);
    auto start = Wall::now();
    auto drained = asio::co_spawn(
        broker.io,
        [&]() -> asio::awaitable<Wall::time_point> {
          while (check.received() < n) {
            auto e = co_await loop.poll();
            if (!e) die("subscriber: " + e.error().text);
            if (auto* p = e->incoming<Publish>()) check.accept(p->topic, p->payload);
          }
          co_return Wall::now();
        },
        asio::use_future);
    auto end = wait(drained);
    Side side{std::chrono::duration<double>(end - start).count(), rusage_of(RUSAGE_SELF) - before};
    check.expect_whole("ours");
    return side;
  }

  // libmosquitto driven by hand on this thread: mosquitto_loop only while draining.
  Side libmosquitto(QoS qos) {
    struct State {
      DrainCheck check;
      bool subscribed = false;
    } state{DrainCheck(n)};
    mosquitto* m = mosquitto_new("bench-libmosquitto", true, &state);
    if (m == nullptr) die("mosquitto_new failed");
    mosquitto_message_callback_set(m, [](mosquitto*, void* obj, const mosquitto_message* msg) {
      static_cast<State*>(obj)->check.accept(
          msg->topic, std::string_view(static_cast<const char*>(msg->payload),
                                       static_cast<std::size_t>(msg->payloadlen)));
    });
    mosquitto_subscribe_callback_set(m, [](mosquitto*, void* obj, int, int, const int*) {
      static_cast<State*>(obj)->subscribed = true;
    });
    mosquitto_username_pw_set(m, user.c_str(), password.c_str());
    if (mosquitto_tls_set(m, broker.certs.ca().c_str(), nullptr, broker.certs.client_cert().c_str(),
                          broker.certs.client_key().c_str(), nullptr) != MOSQ_ERR_SUCCESS)
      die("libmosquitto: TLS set-up failed");
    if (mosquitto_connect(m, broker.ip.c_str(), 8883, 60) != MOSQ_ERR_SUCCESS)
      die("libmosquitto: connect failed");
    mosquitto_subscribe(m, nullptr, "bench/#", static_cast<int>(qos));
    auto until = Wall::now() + 10s;
    while (!state.subscribed && Wall::now() < until) mosquitto_loop(m, 100, 1);
    if (!state.subscribed) die("libmosquitto did not subscribe");
    fill(qos);
    auto before = rusage_of(RUSAGE_THREAD);
    auto start = Wall::now();
    while (state.check.received() < n) {
      if (int rc = mosquitto_loop(m, 1000, 1); rc != MOSQ_ERR_SUCCESS)
        die(std::string("libmosquitto: ") + mosquitto_strerror(rc));
    }
    Side side{std::chrono::duration<double>(Wall::now() - start).count(),
              rusage_of(RUSAGE_THREAD) - before};
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
    state.check.expect_whole("libmosquitto");
    return side;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  set_program_name("bench_mqtt_drain");
  if (n == 0) die("N must be positive");
  ::setenv("CORVANE_TEST_RUN", "1", 1);  // the dial guard keeps the bench on loopback
  std::printf("load before: %s\n", load_line().c_str());

  const std::string broker_ip = testing::test_ip(80, 1);
  testing::TempDir dir;
  auto certs = testing::generate_certs(dir.path() / "certs", {broker_ip});
  testing::MosquittoBroker broker(dir.path() / "broker", certs, broker_ip, {{user, password}},
                                  {"--max-queued", "0"});
  const auto tls = client_tls(certs);
  mosquitto_lib_init();

  // Our client runs as the console runs its device sessions: on one network thread.
  asio::io_context io(1);
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { io.run(); });

  const DrainBroker drain{io, certs, tls, broker_ip, user, password};
  Bench bench{drain, n};
  double ratio = 1e9, cpu_ratio = 1e9;
  auto per_message_us = [&](const Side& s) { return s.usage.cpu_seconds / n * 1e6; };
  auto switches = [&](const Side& s) { return s.usage.switches / n; };
  for (auto qos : {QoS::at_most_once, QoS::at_least_once}) {
    auto sub = bench.mosquitto_sub(qos);
    auto our = bench.ours(qos);
    auto lib = bench.libmosquitto(qos);
    double q_ratio = sub.seconds / our.seconds;
    double q_cpu_ratio = per_message_us(lib) / per_message_us(our);
    ratio = std::min(ratio, q_ratio);
    cpu_ratio = std::min(cpu_ratio, q_cpu_ratio);
    int q = static_cast<int>(qos);
    std::printf("qos %d: msg/s mosquitto_sub %.0f, ours %.0f, libmosquitto %.0f; ratio %.2f\n", q,
                n / sub.seconds, n / our.seconds, n / lib.seconds, q_ratio);
    std::printf(
        "qos %d: CPU us/msg mosquitto_sub %.2f, ours %.2f, libmosquitto %.2f; cpu_ratio %.2f\n", q,
        per_message_us(sub), per_message_us(our), per_message_us(lib), q_cpu_ratio);
    std::printf("qos %d: thread switches/msg mosquitto_sub %.3f, ours %.3f, libmosquitto %.3f\n", q,
                switches(sub), switches(our), switches(lib));
  }
  std::printf("load after: %s\n", load_line().c_str());
  std::printf("ratio %.2f\n", ratio);
  std::printf("cpu_ratio %.2f\n", cpu_ratio);
  std::fflush(stdout);
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
  mosquitto_lib_cleanup();
  return 0;
}
