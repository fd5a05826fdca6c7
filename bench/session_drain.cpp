// The whole live road, end to end: how fast a device session takes a backlog off its
// broker into the value cache, the revisions and the serialised batches, beside
// mosquitto_sub in the same run. mosquitto_sub is stopped with SIGSTOP while a
// publisher fills the broker with N QoS 0 messages (200-byte payloads over 1,000
// topics); our session is held inside a groups read of its login check, so its pumps stop reading
// the socket just the same. Both resume and the time to the N-th stored message counts.
// mosquitto_sub's lines are checked one by one; the session's cache must end with each
// topic's last payload as sent. Prints the rates, CPU time per message, the load before
// and after, and "ratio <ours/theirs>".
//
//   bench_session_drain [N]     (default 100000; loopback only)

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/crypto/aes_cbc.hpp"
#include "core/crypto/random.hpp"
#include "core/hex.hpp"
#include "core/runtime.hpp"
#include "drain_support.hpp"
#include "host/events.hpp"
#include "mqtt/client.hpp"
#include "mqtt/tls.hpp"
#include "sessions/connect_device_broker.hpp"
#include "sessions/login_record.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/subscriptions.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace asio = boost::asio;
using namespace corvane;
using namespace corvane::bench;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

const std::string broker_ip = "127.0.80.2";
const std::string user = "bench";
const std::string password = "bench-password";

double cpu_seconds() { return rusage_of(RUSAGE_SELF).cpu_seconds; }

const std::string unit_mac = "02:00:00:00:00:09";

// The unit's "ui/login" record with one user, as a legacy unit seals it: the password
// under AES-256-CBC with a fresh IV, keyed by the SHA-256 of the MAC text's
// second-to-last field.
std::string sealed_login_record(const std::string& username, const std::string& password,
                                const std::string& mac) {
  const auto key = sessions::derive_login_key(mac);
  auto iv = crypto::random_bytes(16);
  if (!key || !iv) die("the login key or IV could not be made");
  auto cipher = crypto::aes256_cbc_encrypt(key->view(), *iv, crypto::as_bytes(password));
  if (!cipher) die(cipher.error());
  const nlohmann::json record = {
      {username,
       {{"password", {{"encrypted", hex_encode(*cipher)}, {"iv", hex_encode(*iv)}}}, {"role", 2}}}};
  return record.dump();
}

// Counts the batches the batch loop sends.
class CountingEvents final : public host::Events {
 public:
  Status emit(std::string_view event, host::Value payload) override {
    if (event == "device_data_batch") {
      ++batches;
      if (payload.is_string()) bytes += payload.get<std::string>().size();
    }
    return {};
  }
  std::atomic<std::uint64_t> batches{0};
  std::atomic<std::uint64_t> bytes{0};
};

struct SessionRun {
  double seconds = 0;
  double cpu_per_message_us = 0;
  std::uint64_t batches = 0;
};

SessionRun session_seconds(const DrainBroker& broker, std::size_t n) {
  Runtime runtime(2, 1);
  CountingEvents events;
  auto connections = sessions::DeviceConnections::create();
  records::Device device;
  device.id = "bench-unit";
  device.name = "Bench unit";
  device.ip_address = broker_ip;
  device.username = "admin";
  device.password = "admin-pw";
  records::GroupsData groups;
  groups.groups.emplace_back();
  groups.groups.back().id = "g1";
  groups.groups.back().devices = {device};

  sessions::MqttSessions::Options o;
  o.connections = connections;
  o.events = &events;
  o.executor = runtime.executor();
  // Once armed, every groups read waits until released: the periodic refresh of the
  // unit's devices, and the session's own pass over the login record that the unit
  // publishes again, so that its pumps stop reading the socket while the backlog builds.
  std::atomic<bool> armed{false};
  std::atomic<bool> released{false};
  const auto saved = std::make_shared<const records::SavedGroups>(groups);
  o.load_groups = [saved, &armed, &released]() -> asio::awaitable<sessions::GroupsLoad> {
    if (armed) {
      asio::steady_timer poll(co_await asio::this_coro::executor);
      while (!released) {
        poll.expires_after(1ms);
        co_await poll.async_wait(asio::use_awaitable);
      }
    }
    co_return saved;
  };
  auto sessions = std::make_shared<sessions::MqttSessions>(std::move(o));
  sessions::install_session_task_hooks(sessions);

  sessions->hooks().build_options = [&](const std::string& id, std::string, std::uint16_t) {
    return Result<mqtt::MqttOptions>(broker.options(id));
  };
  std::vector<std::string> topics;
  for (std::size_t i = 0; i < k_topic_count; ++i) topics.push_back(topic_for(i));
  auto owned = asio::co_spawn(
      runtime.executor(),
      sessions::subscribe_device_topics_or_queue(*sessions, "bench-unit", topics, "bench"),
      asio::use_future);
  if (!owned.get()) die("owning the topics failed");
  connections->reported_connection_states.insert("bench-unit", true);
  (void)spawn(runtime.executor(), [sessions]() -> asio::awaitable<void> {
    co_await sessions->batching().start_mqtt_batching();
  });

  // The unit's retained login, address and version records: the session's boot metadata.
  auto [unit, unit_loop] =
      mqtt::make_client(broker.io.get_executor(), broker.options("bench-unit-peer"), 16);
  (void)unit.try_publish("Corvane/IP", mqtt::QoS::at_least_once, true,
                         R"({"mac":")" + unit_mac + R"("})");
  const std::string first_login = sealed_login_record(*device.username, *device.password, unit_mac);
  (void)unit.try_publish("ui/login", mqtt::QoS::at_least_once, true, first_login);
  (void)unit.try_publish("Corvane/version/app", mqtt::QoS::at_least_once, true, "4.2.0");
  (void)unit.try_publish("Corvane/version/app/appID", mqtt::QoS::at_least_once, true,
                         "corvane-hvac");
  asio::co_spawn(
      broker.io,
      [l = std::move(unit_loop)]() mutable -> asio::awaitable<void> {
        for (;;) {
          if (!co_await l.poll()) co_return;
        }
      },
      asio::detached);
  auto connected = asio::co_spawn(runtime.executor(),
                                  sessions::connect_device_broker(sessions, device, broker_ip),
                                  asio::use_future);
  if (!connected.get()) die("connect failed");
  // Armed only once the session has set up its cycle and passed the first record: a
  // groups read of the set-up held here would never let it reach its login check.
  const sessions::TopicKey login_key{"bench-unit", "ui/login"};
  for (int i = 0; i < 2000 && connections->values.cached_value(login_key) != first_login; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  if (connections->values.cached_value(login_key) != first_login) {
    die("the session did not cache the unit's login record");
  }
  std::this_thread::sleep_for(200ms);  // its pass over the record is done
  armed = true;
  // The record again, sealed under a fresh IV: the session caches it, then waits in its
  // pass over it.
  const std::string again = sealed_login_record(*device.username, *device.password, unit_mac);
  (void)unit.try_publish("ui/login", mqtt::QoS::at_least_once, true, again);
  for (int i = 0; i < 2000 && connections->values.cached_value(login_key) != again; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  if (connections->values.cached_value(login_key) != again) {
    die("the session did not reach its login check");
  }
  std::this_thread::sleep_for(500ms);  // the restore's SUBACKs are in

  broker.fill(n, mqtt::QoS::at_most_once);
  auto& counters = connections->values.counters();
  const std::uint64_t before = counters.received.load();
  const double cpu_before = cpu_seconds();
  const auto start = SteadyClock::now();
  released = true;
  while (counters.received.load() - before < n) {
    if (SteadyClock::now() - start > 120s) {
      die("the session stalled after " + std::to_string(counters.received.load() - before) +
          " of " + std::to_string(n) + " messages");
    }
    std::this_thread::sleep_for(1ms);
  }
  SessionRun run;
  run.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  run.cpu_per_message_us = (cpu_seconds() - cpu_before) / static_cast<double>(n) * 1e6;
  std::this_thread::sleep_for(500ms);
  run.batches = events.batches.load();
  // Every topic's cached value is the last payload sent on it.
  for (std::size_t t = 0; t < k_topic_count && t < n; ++t) {
    const std::size_t last = t + (n - 1 - t) / k_topic_count * k_topic_count;
    const auto cached = connections->values.cached_value({"bench-unit", topic_for(t)});
    if (!cached || *cached != payload_for(last)) {
      die("session: topic " + topic_for(t) + " does not hold its last payload");
    }
  }
  sessions->tables().tasks.abort_all();
  runtime.stop();
  runtime.join();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  set_program_name("bench_session_drain");
  if (n == 0) die("N must be positive");
  ::setenv("CORVANE_TEST_RUN", "1", 1);  // the dial guard keeps the bench on loopback
  std::printf("load before: %s\n", load_line().c_str());

  testing::TempDir dir;
  auto certs = testing::generate_certs(dir.path() / "certs", {broker_ip});
  testing::MosquittoBroker broker(dir.path() / "broker", certs, broker_ip, {{user, password}},
                                  {"--max-queued", "0"});
  const auto tls = client_tls(certs);

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });

  const DrainBroker drain{io, certs, tls, broker_ip, user, password};
  const Side sub = drain.mosquitto_sub(n, mqtt::QoS::at_most_once);
  const double theirs = sub.seconds;
  const SessionRun ours = session_seconds(drain, n);
  std::printf(
      "qos 0: mosquitto_sub %.0f msg/s, session %.0f msg/s, %.2f us CPU per message "
      "(mosquitto_sub %.2f), %llu batches\n",
      static_cast<double>(n) / theirs, static_cast<double>(n) / ours.seconds,
      ours.cpu_per_message_us, sub.usage.cpu_seconds / static_cast<double>(n) * 1e6,
      static_cast<unsigned long long>(ours.batches));
  std::printf("load after: %s\n", load_line().c_str());
  std::printf("ratio %.2f\n", theirs / ours.seconds);
  std::fflush(stdout);
  guard.reset();
  io.stop();
  io_thread.join();
  return 0;
}
