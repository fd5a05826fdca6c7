/*
 * Fills a broker with a backlog of numbered messages, checks that a subscriber gets it whole, and
 * measures mosquitto_sub draining it. Topic and payload follow from the sequence number alone, so
 * the publisher and DrainCheck work them out separately and no copy of the backlog is kept. The
 * measured run has a fixed order: confirm the subscription, stop the subscriber, fill the broker,
 * then resume and time it up to the last message. Its cost is the difference of two usage samples
 * taken from /proc.
 */
#include "drain_support.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "mqtt/tls.hpp"

namespace corvane::bench {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Wall = std::chrono::steady_clock;

namespace {

// A function-local static, built on first use, that die and set_program_name share. It reads
// "bench" until a name is set.
std::string& program_name() {
  static std::string name = "bench";
  return name;
}

}  // namespace

void die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_name().c_str(), why.c_str());
  std::exit(1);
}

void set_program_name(std::string name) { program_name() = std::move(name); }

// Falls back to "?" when uptime cannot be run or prints nothing, so the load line never stops a
// bench.
std::string load_line() {
  std::FILE* p = ::popen("/usr/bin/uptime", "r");
  if (p == nullptr) return "?";
  char buf[256] = {};
  std::string line = std::fgets(buf, sizeof buf, p) ? buf : "?";
  ::pclose(p);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::shared_ptr<asio::ssl::context> client_tls(const testing::TestCerts& certs) {
  auto material = mqtt::parse_tls_material(testing::read_file(certs.ca()),
                                           testing::read_file(certs.client_cert()),
                                           testing::read_file(certs.client_key()));
  if (!material) die(material.error());
  auto tls = mqtt::make_tls_context(*material);
  if (!tls) die(tls.error());
  return *tls;
}

// Takes a copy because sorting reorders it. Needs at least one value; for an even count it gives
// the upper of the middle two, so 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Messages go round the topics in turn, so i and i + k_topic_count share one.
std::string topic_for(std::size_t i) {
  return std::string(k_data_prefix) + std::to_string(i % k_topic_count);
}

// The filler depends on both i and the position, so a payload with mixed-up content fails the
// comparison in accept. Message 0 starts "seq=0;" and goes on at k = 6 with 42 % 26 = 16, the
// letter q.
std::string payload_for(std::size_t i) {
  std::string p = fmt::format("seq={};", i);
  p.reserve(k_payload_size);
  for (std::size_t k = p.size(); k < k_payload_size; ++k)
    p.push_back(static_cast<char>('a' + (i * 31 + k * 7) % 26));
  return p;
}

DrainCheck::DrainCheck(std::size_t n) : seen_(n, false), per_topic_(k_topic_count, 0) {}

void DrainCheck::accept(std::string_view topic, std::string_view payload) {
  if (!topic.starts_with(k_data_prefix)) return;  // not part of the backlog
  // Counted before the checks, so a faulty or repeated message still moves the count on. The drain
  // loop can then end, and verdict names the fault.
  ++received_;
  if (!payload.starts_with("seq=")) return fault("payload without a sequence number");
  auto semi = payload.find(';');
  std::size_t i = std::strtoull(std::string(payload.substr(4, semi - 4)).c_str(), nullptr, 10);
  // Without a semicolon the substr above simply runs to the end, and the case is caught here. The
  // range check has to come before seen_ is indexed.
  if (semi == std::string_view::npos || i >= seen_.size()) return fault("bad sequence number");
  if (seen_[i]) return fault(fmt::format("message {} came twice", i));
  seen_[i] = true;
  if (topic != topic_for(i)) return fault(fmt::format("message {} on topic {}", i, topic));
  if (payload != payload_for(i)) return fault(fmt::format("message {} has another payload", i));
  ++per_topic_[i % k_topic_count];
}

// An empty string means the backlog came whole. The first fault goes ahead of the counts, as it is
// usually what upset them.
std::string DrainCheck::verdict() const {
  if (!first_fault_.empty()) return first_fault_;
  if (received_ != seen_.size())
    return fmt::format("{} messages instead of {}", received_, seen_.size());
  for (std::size_t t = 0; t < k_topic_count; ++t) {
    // The first topics take the remainder: 10 messages over 4 topics make 3, 3, 2 and 2.
    std::size_t want = seen_.size() / k_topic_count + (t < seen_.size() % k_topic_count ? 1 : 0);
    if (per_topic_[t] != want)
      return fmt::format("topic {}: {} messages instead of {}", t, per_topic_[t], want);
  }
  return {};
}

void DrainCheck::expect_whole(const char* who) const {
  if (auto v = verdict(); !v.empty()) die(std::string(who) + ": " + v);
}

void DrainCheck::fault(std::string what) {
  if (first_fault_.empty()) first_fault_ = std::move(what);
}

Usage operator-(const Usage& a, const Usage& b) {
  return {a.cpu_seconds - b.cpu_seconds, a.switches - b.switches};
}

Usage rusage_of(int who) {
  rusage r{};
  ::getrusage(who, &r);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(r.ru_utime) + seconds(r.ru_stime), static_cast<double>(r.ru_nvcsw + r.ru_nivcsw)};
}

// Samples another process, which must still exist, as its /proc entry goes away with it. CPU time
// comes in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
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

mqtt::MqttOptions DrainBroker::options(const std::string& client_id) const {
  mqtt::MqttOptions o;
  o.client_id = client_id;
  o.host = ip;
  o.user_name = user;
  o.password = password;
  o.tls = tls;
  return o;
}

// Returns once the broker has acknowledged the last publish. Both coroutines refer to locals of
// this function, so both are waited for before it ends.
void DrainBroker::fill(std::size_t n, mqtt::QoS qos) const {
  auto [client, loop] = mqtt::make_client(io.get_executor(), options("bench-publisher"), 2048);
  auto work = [&, c = client]() mutable -> asio::awaitable<void> {
    for (std::size_t i = 0; i < n; ++i) {
      auto ok = co_await c.publish(topic_for(i), qos, false, payload_for(i));
      if (!ok) die(ok.error());
    }
    // At QoS 0 the backlog brings no acknowledgements, so this last QoS 1 message shows that the
    // broker has got through what was sent before it. Its topic lies outside the bench/# filter,
    // so mosquitto_sub does not print it.
    auto ok = co_await c.publish("fence", mqtt::QoS::at_least_once, false, "end");
    if (!ok) die(ok.error());
  };
  auto published = asio::co_spawn(io, work(), asio::use_future);
  // For 1000 messages this is 1001 at QoS 1 and 1 at QoS 0.
  const std::size_t wanted = (qos == mqtt::QoS::at_least_once ? n : 0) + 1;
  auto drained = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::size_t acks = 0;
        while (acks < wanted) {
          auto e = co_await loop.poll();
          if (!e) die("publisher: " + e.error().text);
          if (e->incoming<mqtt::PubAck>()) ++acks;
        }
      },
      asio::use_future);
  wait(published);
  wait(drained);
}

Side DrainBroker::mosquitto_sub(std::size_t n, mqtt::QoS qos) const {
  testing::PeerProcess sub({"/usr/bin/mosquitto_sub",
                            "-h",
                            ip,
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
  // Reads one chunk and handles the complete lines in it. False means that nothing came in time;
  // an end of output stops the bench.
  auto read_lines = [&](std::chrono::milliseconds timeout) {
    pollfd p{sub.output_fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[1 << 16];
    auto got = ::read(sub.output_fd(), buf, sizeof buf);
    if (got <= 0) die("mosquitto_sub ended");
    partial.append(buf, static_cast<std::size_t>(got));
    std::size_t start = 0;
    // With -v a line is the topic, a space and the payload, so it is split at its first space.
    for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n', start)) {
      std::string_view line(partial.data() + start, nl - start);
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        if (line.substr(0, space) == "bench/ready") marker_seen = true;
        check.accept(line.substr(0, space), line.substr(space + 1));
      }
      start = nl + 1;
    }
    // A chunk can end in the middle of a line; the rest stays here for the next read.
    partial.erase(0, start);
    return true;
  };
  {
    // Subscribed once a marker comes through.
    auto [marker, marker_loop] = mqtt::make_client(io.get_executor(), options("bench-marker"), 8);
    // The marker client's loop has to be polled for its publishes to go out.
    asio::co_spawn(
        io,
        [l = std::move(marker_loop)]() mutable -> asio::awaitable<void> {
          for (;;) {
            if (!co_await l.poll()) co_return;
          }
        },
        asio::detached);
    // A QoS 0 marker sent before the subscription exists is lost, so it is sent again, up to 100
    // times with at most 100 ms of waiting each, about 10 s in all.
    for (int i = 0; i < 100 && !marker_seen; ++i) {
      (void)marker.try_publish("bench/ready", mqtt::QoS::at_most_once, false, "x");
      read_lines(100ms);
    }
    if (!marker_seen) die("mosquitto_sub did not subscribe");
  }
  ::kill(sub.pid(), SIGSTOP);
  // The subscriber is stopped meanwhile, so it takes nothing until SIGCONT and starts with the
  // backlog waiting.
  fill(n, qos);
  // Sampled while it is still stopped, which leaves its start-up, TLS handshake and marker traffic
  // out of the result.
  auto before = process_usage(sub.pid());
  auto start = Wall::now();
  ::kill(sub.pid(), SIGCONT);
  while (check.received() < n) {
    // The 30 s apply to each wait for output, not to the whole drain.
    if (!read_lines(30s)) die("mosquitto_sub stalled");
  }
  // Braced initializers run left to right, so the clock is read before the /proc files. Both come
  // before stop, while the process still exists.
  Side side{std::chrono::duration<double>(Wall::now() - start).count(),
            process_usage(sub.pid()) - before};
  sub.stop();
  check.expect_whole("mosquitto_sub");
  return side;
}

}  // namespace corvane::bench
