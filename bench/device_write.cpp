// What a write to a unit costs the console in CPU with 10 and with 10,000 saved devices,
// beside mosquitto_pub. A write is `publish_device_topic` as the page's command runs it:
// the device looked up among the saved ones, the message handed to the client of the
// unit's session, which sends it at QoS 1 over mutual TLS to mosquitto and takes its
// PUBACK. The written device is the last one saved, and the first write after each save
// is counted too. The CPU is the whole process's
// (getrusage) over a run of writes, the acknowledgements included; a round is one run
// at each size, alternating, and each figure is the median over the rounds.
// mosquitto_pub publishes as many messages, read from its standard input, in one
// process: its CPU per message counts its start-up.
//
// Prints the CPU per write at each size and mosquitto_pub's per message, then
// "ratio <CPU per write with 10 over that with 10,000>" (goal at least 0.9),
// "pub_ratio <mosquitto_pub's CPU per message over ours with 10,000>", and the load
// before and after.
//
//   bench_device_write [writes] [rounds]     (default 2000 and 5; loopback only)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "connect/publish_topic.hpp"
#include "drain_support.hpp"
#include "groups/groups_service.hpp"
#include "groups_support.hpp"
#include "mqtt/tls.hpp"
#include "sessions/mqtt_client_handle.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace asio = boost::asio;
using namespace corvane;
using namespace corvane::bench;

namespace {

const std::string user = "bench";
const std::string password = "bench-password";
const std::string topic = "cfg/i/gc/setpoints/cooling/occupied";

class NoWindows final : public host::Events {
 public:
  Status emit(std::string_view, host::Value) override { return {}; }
};

// The sample's last device is the unit's.
records::GroupsData saved(std::size_t devices, const std::string& unit_ip) {
  records::GroupsData data = sample_groups(devices);
  data.groups[(devices - 1) % 20].devices.back().ip_address = unit_ip;
  return data;
}

double cpu_seconds() { return rusage_of(RUSAGE_SELF).cpu_seconds; }

// The console's side: the groups, the sessions and one session client at the unit.
struct Console {
  Runtime runtime{3, 2};
  testing::TempDir dir;
  std::shared_ptr<groups::GroupsService> groups = groups_service_in(dir.path() / "data");
  std::shared_ptr<sessions::DeviceConnections> connections =
      std::make_shared<sessions::DeviceConnections>(default_clock());
  NoWindows windows;
  std::shared_ptr<sessions::MqttSessions> sessions;
  connect::ConnectServices services;
  std::atomic<std::size_t> acknowledged{0};
  std::optional<mqtt::MqttClient> client;
  std::unique_ptr<mqtt::EventLoop> loop;
  std::future<void> polling;

  Console(const mqtt::MqttOptions& options, const std::string& unit_ip) {
    sessions::MqttSessions::Options o;
    o.connections = connections;
    o.events = &windows;
    o.executor = runtime.executor();
    sessions = std::make_shared<sessions::MqttSessions>(std::move(o));
    services = connect::ConnectServices{groups, nullptr, sessions, &runtime};
    auto [made, event_loop] = mqtt::make_client(runtime.network_executor(), options, 2048);
    client = made;
    loop = std::make_unique<mqtt::EventLoop>(std::move(event_loop));
    polling = asio::co_spawn(
        asio::make_strand(runtime.executor()),
        [this]() -> asio::awaitable<void> {
          for (;;) {
            auto e = co_await loop->poll();
            if (!e) co_return;
            if (e->incoming<mqtt::PubAck>()) ++acknowledged;
          }
        },
        asio::use_future);
    connections->clients_by_broker.insert(unit_ip,
                                          {std::make_shared<sessions::MqttClientSender>(*client)});
  }
  ~Console() {
    connections->clients_by_broker.clear();
    // The orderly close ends the poll, and then the loop stops.
    auto closed = asio::co_spawn(runtime.executor(), client->close(), asio::use_future);
    (void)wait(closed);
    wait(polling);
    auto stopped = asio::co_spawn(runtime.executor(), loop->stop(), asio::use_future);
    wait(stopped);
  }

  // CPU seconds per write over `writes` writes to the last saved device.
  double cpu_per_write(const std::string& device_id, std::size_t writes) {
    const std::size_t before = acknowledged;
    const double start = cpu_seconds();
    auto written = asio::co_spawn(
        asio::make_strand(runtime.executor()),
        [&]() -> asio::awaitable<void> {
          for (std::size_t i = 0; i < writes; ++i) {
            // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
            connect::TopicPublish write{device_id, topic, std::to_string(70 + i % 10), 1, false};
            const Status done = co_await connect::publish_device_topic(services, std::move(write));
            if (!done) die("write: " + done.error());
          }
        },
        asio::use_future);
    wait(written);
    while (acknowledged < before + writes) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return (cpu_seconds() - start) / static_cast<double>(writes);
  }
};

// mosquitto_pub's CPU per message for `writes` messages from its standard input.
double mosquitto_pub(const testing::TestCerts& certs, const std::string& ip, std::size_t writes) {
  std::string lines;
  for (std::size_t i = 0; i < writes; ++i) lines += std::to_string(70 + i % 10) + "\n";
  int in[2];
  if (::pipe(in) != 0) die("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    const std::string ca = certs.ca().string(), cert = certs.client_cert().string(),
                      key = certs.client_key().string();
    ::execl("/usr/bin/mosquitto_pub", "mosquitto_pub", "-h", ip.c_str(), "-p", "8883", "--cafile",
            ca.c_str(), "--cert", cert.c_str(), "--key", key.c_str(), "-u", user.c_str(), "-P",
            password.c_str(), "-i", "bench-mosquitto-pub", "-q", "1", "-t", topic.c_str(), "-l",
            static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(in[0]);
  for (std::size_t done = 0; done < lines.size();) {
    const ssize_t n = ::write(in[1], lines.data() + done, lines.size() - done);
    if (n <= 0) die("write to mosquitto_pub");
    done += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  int status = 0;
  rusage r{};
  if (::wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("mosquitto_pub failed");
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return (seconds(r.ru_utime) + seconds(r.ru_stime)) / static_cast<double>(writes);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t writes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  set_program_name("bench_device_write");
  if (writes == 0 || rounds <= 0) die("writes and rounds must be positive");
  ::setenv("CORVANE_TEST_RUN", "1", 1);  // the dial guard keeps the bench on loopback
  std::printf("load before: %s\n", load_line().c_str());

  const std::string unit_ip = testing::test_ip(80, 21);
  testing::TempDir dir;
  auto certs = testing::generate_certs(dir.path() / "certs", {unit_ip});
  testing::MosquittoBroker broker(dir.path() / "broker", certs, unit_ip, {{user, password}});
  mqtt::MqttOptions options;
  options.client_id = "bench-console";
  options.host = unit_ip;
  options.user_name = user;
  options.password = password;
  options.tls = client_tls(certs);

  Console console(options, unit_ip);
  const std::size_t sizes[] = {10, 10'000};
  std::vector<double> per_write[2];
  std::vector<double> pub;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t s = 0; s < 2; ++s) {
      const records::GroupsData data = saved(sizes[s], unit_ip);
      const std::string id = data.groups[(sizes[s] - 1) % 20].devices.back().id;
      if (auto st = console.groups->store().save_groups_file(data); !st) die(st.error());
      per_write[s].push_back(console.cpu_per_write(id, writes));
    }
    pub.push_back(mosquitto_pub(certs, unit_ip, writes));
  }
  const double small = median(per_write[0]), large = median(per_write[1]), reference = median(pub);
  std::printf("%zu writes at QoS 1, %d rounds\n", writes, rounds);
  std::printf("CPU per write: %.1f us with %zu saved devices, %.1f us with %zu\n", small * 1e6,
              sizes[0], large * 1e6, sizes[1]);
  std::printf("mosquitto_pub: %.1f us per message, its start-up counted\n", reference * 1e6);
  std::printf("load after: %s\n", load_line().c_str());
  std::printf("ratio %.2f\n", small / large);
  std::printf("pub_ratio %.2f\n", reference / large);
  return 0;
}
