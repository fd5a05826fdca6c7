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
// while only it works (its I/O threads; the main thread waits). Thread switches per
// message likewise (voluntary and involuntary). Our client reads at most 4096 messages
// ahead while it is not polled, outside the measured window (under 5 % of the default N).
//
// Prints per QoS the rates, CPU and switches, then "ratio <ours over mosquitto_sub>"
// and "cpu_ratio <libmosquitto's CPU per message over ours>", each the lower of the two
// QoS, and the load before and after.
//
//   bench_mqtt_drain [N]     (default 100000; loopback only)

#include <mosquitto.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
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
using Wall = std::chrono::steady_clock;

namespace {

const std::string user = "bench";
const std::string password = "bench-password";
constexpr std::size_t topic_count = 1000;
constexpr std::size_t payload_size = 200;
const std::string data_prefix = "bench/data/";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_mqtt_drain: %s\n", why.c_str());
  std::exit(1);
}

template <class T>
T wait(std::future<T>& f, std::chrono::seconds limit = 300s) {
  if (f.wait_for(limit) != std::future_status::ready) die("timed out");
  return f.get();
}

std::string load_line() {
  std::FILE* p = ::popen("/usr/bin/uptime", "r");
  if (p == nullptr) return "?";
  char buf[256] = {};
  std::string line = std::fgets(buf, sizeof buf, p) ? buf : "?";
  ::pclose(p);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::string topic_for(std::size_t i) { return data_prefix + std::to_string(i % topic_count); }

// "seq=<i>;" then letters that depend on the sequence number and the position.
std::string payload_for(std::size_t i) {
  std::string p = fmt::format("seq={};", i);
  p.reserve(payload_size);
  for (std::size_t k = p.size(); k < payload_size; ++k)
    p.push_back(static_cast<char>('a' + (i * 31 + k * 7) % 26));
  return p;
}

// What every subscriber must receive: each sequence number once, on its topic, with
// its payload, so every topic N/1000 times.
class DrainCheck {
 public:
  explicit DrainCheck(std::size_t n) : seen_(n, false), per_topic_(topic_count, 0) {}

  void accept(std::string_view topic, std::string_view payload) {
    if (!topic.starts_with(data_prefix)) return;  // not part of the backlog
    ++received_;
    if (!payload.starts_with("seq=")) return fault("payload without a sequence number");
    auto semi = payload.find(';');
    std::size_t i = std::strtoull(std::string(payload.substr(4, semi - 4)).c_str(), nullptr, 10);
    if (semi == std::string_view::npos || i >= seen_.size()) return fault("bad sequence number");
    if (seen_[i]) return fault(fmt::format("message {} came twice", i));
    seen_[i] = true;
    if (topic != topic_for(i)) return fault(fmt::format("message {} on topic {}", i, topic));
    if (payload != payload_for(i)) return fault(fmt::format("message {} has another payload", i));
    ++per_topic_[i % topic_count];
  }
  std::size_t received() const { return received_; }
  // Empty when everything was received as sent.
  std::string verdict() const {
    if (!first_fault_.empty()) return first_fault_;
    if (received_ != seen_.size())
      return fmt::format("{} messages instead of {}", received_, seen_.size());
    for (std::size_t t = 0; t < topic_count; ++t) {
      std::size_t want = seen_.size() / topic_count + (t < seen_.size() % topic_count ? 1 : 0);
      if (per_topic_[t] != want)
        return fmt::format("topic {}: {} messages instead of {}", t, per_topic_[t], want);
    }
    return {};
  }

 private:
  void fault(std::string what) {
    if (first_fault_.empty()) first_fault_ = std::move(what);
  }
  std::vector<bool> seen_;
  std::vector<std::size_t> per_topic_;
  std::size_t received_ = 0;
  std::string first_fault_;
};

struct Usage {
  double cpu_seconds = 0;
  double switches = 0;
};
Usage operator-(const Usage& a, const Usage& b) {
  return {a.cpu_seconds - b.cpu_seconds, a.switches - b.switches};
}

Usage rusage_of(int who) {
  rusage r{};
  ::getrusage(who, &r);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(r.ru_utime) + seconds(r.ru_stime), static_cast<double>(r.ru_nvcsw + r.ru_nivcsw)};
}

Usage process_usage(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name in parentheses: utime and stime are the 12th and 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12 || i == 13)
      u.cpu_seconds += std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:") ||
        line.starts_with("nonvoluntary_ctxt_switches:"))
      u.switches += std::stod(line.substr(line.find(':') + 1));
  }
  return u;
}

struct Side {
  double seconds = 0;
  Usage usage;
};

struct Bench {
  asio::io_context& io;
  testing::TestCerts certs;
  std::shared_ptr<asio::ssl::context> tls;
  std::string broker_ip;
  std::size_t n;

  MqttOptions options(const std::string& id) const {
    MqttOptions o;
    o.client_id = id;
    o.host = broker_ip;
    o.user_name = user;
    o.password = password;
    o.tls = tls;
    return o;
  }

  // Publishes the N messages at `qos`, then waits until the broker has routed them
  // all: it handles one client's packets in order, so the acknowledgement of a final
  // QoS 1 message on an unsubscribed topic comes after every earlier one was queued.
  void fill(QoS qos) {
    auto [client, loop] = make_client(io.get_executor(), options("bench-publisher"), 2048);
    auto work = [&, c = client]() mutable -> asio::awaitable<void> {
      for (std::size_t i = 0; i < n; ++i) {
        auto ok = co_await c.publish(topic_for(i), qos, false, payload_for(i));
        if (!ok) die(ok.error());
      }
      auto ok = co_await c.publish("fence", QoS::at_least_once, false, "end");
      if (!ok) die(ok.error());
    };
    auto published = asio::co_spawn(io, work(), asio::use_future);
    std::size_t wanted = (qos == QoS::at_least_once ? n : 0) + 1;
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

  void expect_whole(const DrainCheck& check, const char* who) {
    if (auto verdict = check.verdict(); !verdict.empty()) die(std::string(who) + ": " + verdict);
  }

  // mosquitto_sub -v prints "topic payload" per message; the lines are checked as they come.
  Side mosquitto_sub(QoS qos) {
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
    DrainCheck check(n);
    bool marker_seen = false;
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
        std::string_view line(partial.data() + start, nl - start);
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
          if (line.substr(0, space) == "bench/ready") marker_seen = true;
          check.accept(line.substr(0, space), line.substr(space + 1));
        }
        start = nl + 1;
      }
      partial.erase(0, start);
      return true;
    };
    {
      // Subscribed once a marker comes through.
      auto [marker, marker_loop] = make_client(io.get_executor(), options("bench-marker"), 8);
      asio::co_spawn(
          io,
          [l = std::move(marker_loop)]() mutable -> asio::awaitable<void> {
            for (;;) {
              if (!co_await l.poll()) co_return;
            }
          },
          asio::detached);
      for (int i = 0; i < 100 && !marker_seen; ++i) {
        (void)marker.try_publish("bench/ready", QoS::at_most_once, false, "x");
        read_lines(100ms);
      }
      if (!marker_seen) die("mosquitto_sub did not subscribe");
    }
    ::kill(sub.pid(), SIGSTOP);
    fill(qos);
    auto before = process_usage(sub.pid());
    auto start = Wall::now();
    ::kill(sub.pid(), SIGCONT);
    while (check.received() < n) {
      if (!read_lines(30s)) die("mosquitto_sub stalled");
    }
    Side side{std::chrono::duration<double>(Wall::now() - start).count(),
              process_usage(sub.pid()) - before};
    sub.stop();
    expect_whole(check, "mosquitto_sub");
    return side;
  }

  Side ours(QoS qos) {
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
    // From here nobody polls: the socket is left unread while the broker fills up.
    fill(qos);
    DrainCheck check(n);
    auto before = rusage_of(RUSAGE_SELF);
    auto start = Wall::now();
    auto drained = asio::co_spawn(
        io,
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
    expect_whole(check, "ours");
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
    if (mosquitto_tls_set(m, certs.ca().c_str(), nullptr, certs.client_cert().c_str(),
                          certs.client_key().c_str(), nullptr) != MOSQ_ERR_SUCCESS)
      die("libmosquitto: TLS set-up failed");
    if (mosquitto_connect(m, broker_ip.c_str(), 8883, 60) != MOSQ_ERR_SUCCESS)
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
    expect_whole(state.check, "libmosquitto");
    return side;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  if (n == 0) die("N must be positive");
  ::setenv("CORVANE_TEST_RUN", "1", 1);  // the dial guard keeps the bench on loopback
  std::printf("load before: %s\n", load_line().c_str());

  const std::string broker_ip = testing::test_ip(80, 1);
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
  mosquitto_lib_init();

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

  Bench bench{io, certs, *tls, broker_ip, n};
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
