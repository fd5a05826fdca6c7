#pragma once
// Starts and stops the simulated peers of tests/peers/ (Python scripts run with the
// system's /usr/bin/python3) from GoogleTest fixtures. Each peer prints "ready ..." on
// standard output once it serves, or "error <reason>" when it cannot; a PeerProcess
// waits for that line and ends the peer (SIGTERM, then SIGKILL) when it is destroyed.
//
//   TempDir dir;
//   const std::string ip = test_ip(70, 1);   // 127.R.70.1
//   auto certs = generate_certs(dir.path() / "certs", {ip});
//   MosquittoBroker broker(dir.path() / "broker", certs, ip, {{"console", "pw"}});
//
// Addresses: build every peer address with test_ip(x, y), never as a literal. Each test
// picks its own (x, y) (ctest runs the cases of all tests in parallel, one process
// each); test_ip puts them under a second octet R that each test process draws at random
// once (1-254), so two test runs on one machine meet with probability 1/254 only, and
// then the second peer fails at once with "... is already in use" instead of a test
// talking to the other run's peer. CORVANE_TEST_NET=R fixes R, to repeat a run. The
// brokers are on port 8883 like the units.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace corvane::testing {

inline std::filesystem::path peers_dir() { return CORVANE_PEERS_DIR; }

// The second octet R of this process's peer addresses (see above).
inline int test_net() {
  static const int octet = [] {
    if (const char* fixed = std::getenv("CORVANE_TEST_NET"); fixed != nullptr && *fixed) {
      char* end = nullptr;
      long value = std::strtol(fixed, &end, 10);
      if (*end != '\0' || value < 1 || value > 254)
        throw std::runtime_error("CORVANE_TEST_NET must be a number from 1 to 254");
      return static_cast<int>(value);
    }
    std::random_device random;
    return 1 + static_cast<int>(random() % 254);
  }();
  return octet;
}

// "127.R.x.y": a loopback address of this test process; x 0-255, y 1-254.
inline std::string test_ip(int x, int y) {
  if (x < 0 || x > 255 || y < 1 || y > 254)
    throw std::invalid_argument("test_ip: x must be 0-255 and y 1-254");
  return "127." + std::to_string(test_net()) + "." + std::to_string(x) + "." + std::to_string(y);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv) : argv_(std::move(argv)) { start(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { stop(); }

  // Waits for a line beginning with `prefix` on the peer's output (earlier lines are
  // skipped) and returns it; nothing when the peer ends or the time runs out.
  std::optional<std::string> wait_line(
      std::string_view prefix, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.starts_with(prefix)) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      auto n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        ::close(out_);
        out_ = -1;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Waits for the peer's "ready" line and returns it; throws with the peer's own
  // "error ..." text when it reports one, or with `what` when it ends or stays silent.
  std::string wait_ready(const std::string& what,
                         std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      auto line = wait_line("", std::max(left, std::chrono::milliseconds(0)));
      if (!line) throw std::runtime_error(what + " did not start");
      if (line->starts_with("ready")) return *line;
      if (line->starts_with("error ")) throw std::runtime_error(what + ": " + line->substr(6));
    }
  }

  void send_line(std::string_view line) {
    std::string l(line);
    l.push_back('\n');
    if (in_ >= 0 && ::write(in_, l.data(), l.size()) < 0)
      throw std::runtime_error("peer stdin closed");
  }

  void stop() {
    if (pid_ <= 0) {
      close_pipes();
      return;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    close_pipes();
  }

  void restart() {
    stop();
    start();
  }

  pid_t pid() const { return pid_; }
  // The read end of the peer's standard output, for callers that read it themselves.
  int output_fd() const { return out_; }

  // Sends SIGTERM again and again, a fraction of a millisecond apart for `burst`, as a
  // peer meets them when Ctrl-C reaches it beside its parent's own SIGTERM (a second one
  // then arrives while the handler of the first runs), and answers whether the peer ended
  // by itself within `within` (else `stop` kills it).
  bool ends_on_signal_burst(std::chrono::milliseconds burst = std::chrono::milliseconds(300),
                            std::chrono::milliseconds within = std::chrono::seconds(10)) {
    if (pid_ <= 0) return false;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (std::chrono::steady_clock::now() < start + within) {
      // Only our own child: it cannot be reaped, and its id reused, before waitpid here.
      if (std::chrono::steady_clock::now() < start + burst) ::kill(pid_, SIGTERM);
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        stop();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

 private:
  void close_pipes() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    in_ = out_ = -1;
    buffer_.clear();
  }

  void start() {
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<char*> args;
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + argv_[0] + ": " + std::strerror(rc));
    in_ = in_pipe[1];
    out_ = out_pipe[0];
  }

  std::vector<std::string> argv_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Runs one peer script to completion, failing unless it prints "ready".
inline void run_peer_script(std::vector<std::string> argv) {
  std::string name = argv.size() > 1 ? argv[1] : argv[0];
  PeerProcess p(std::move(argv));
  p.wait_ready("peer script " + name, std::chrono::seconds(60));
}

inline std::vector<std::string> python_peer(std::string_view script) {
  return {"/usr/bin/python3", (peers_dir() / script).string()};
}

// Paths of the files tests/peers/certs.py makes.
struct TestCerts {
  std::filesystem::path dir;
  std::filesystem::path ca() const { return dir / "ca.pem"; }
  std::filesystem::path client_cert() const { return dir / "client.pem"; }
  std::filesystem::path client_key() const { return dir / "client.key"; }          // PKCS#8
  std::filesystem::path client_rsa_key() const { return dir / "client-rsa.key"; }  // PKCS#1
  std::filesystem::path foreign_ca() const { return dir / "foreign-ca.pem"; }
  std::filesystem::path foreign_client_cert() const { return dir / "foreign-client.pem"; }
  std::filesystem::path foreign_client_key() const { return dir / "foreign-client.key"; }
  std::filesystem::path server_cert(const std::string& ip) const {
    return dir / ("server-" + ip + ".pem");
  }
  std::filesystem::path server_key(const std::string& ip) const {
    return dir / ("server-" + ip + ".key");
  }
};

// `sans`: address -> the IP SAN its server certificate names instead ("none": no SAN).
inline TestCerts generate_certs(const std::filesystem::path& dir,
                                const std::vector<std::string>& ips,
                                const std::vector<std::pair<std::string, std::string>>& sans = {}) {
  auto argv = python_peer("certs.py");
  argv.insert(argv.end(), {"--out", dir.string()});
  for (const auto& ip : ips) argv.insert(argv.end(), {"--ip", ip});
  for (const auto& [ip, san] : sans) argv.insert(argv.end(), {"--san", ip + "=" + san});
  run_peer_script(std::move(argv));
  return TestCerts{dir};
}

struct BrokerUser {
  std::string name;
  std::string password;
};

// mosquitto for one unit address, mutual TLS on port 8883, a password file.
class MosquittoBroker {
 public:
  MosquittoBroker(const std::filesystem::path& dir, const TestCerts& certs, std::string ip,
                  const std::vector<BrokerUser>& users, std::vector<std::string> extra = {})
      : ip_(std::move(ip)), process_(argv(dir, certs, ip_, users, std::move(extra))) {
    wait_ready();
  }
  const std::string& ip() const { return ip_; }
  void stop() { process_.stop(); }
  bool ends_on_signal_burst() { return process_.ends_on_signal_burst(); }
  void restart() {
    process_.restart();
    wait_ready();
  }

 private:
  static std::vector<std::string> argv(const std::filesystem::path& dir, const TestCerts& certs,
                                       const std::string& ip, const std::vector<BrokerUser>& users,
                                       std::vector<std::string> extra) {
    auto a = python_peer("broker.py");
    a.insert(a.end(), {"--dir", dir.string(), "--certs", certs.dir.string(), "--ip", ip});
    for (const auto& u : users) a.insert(a.end(), {"--user", u.name + ":" + u.password});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  void wait_ready() { process_.wait_ready("mosquitto on " + ip_); }
  std::string ip_;
  PeerProcess process_;
};

// The scripted broker of tests/peers/fake_broker.py in one of its modes.
class FakeBroker {
 public:
  FakeBroker(const TestCerts& certs, const std::string& ip, const std::string& mode)
      : process_([&] {
          auto a = python_peer("fake_broker.py");
          a.insert(a.end(), {"--certs", certs.dir.string(), "--ip", ip, "--mode", mode});
          return a;
        }()) {
    process_.wait_ready("fake broker on " + ip);
  }
  PeerProcess& process() { return process_; }

 private:
  PeerProcess process_;
};

// tests/peers/fault_proxy.py between `listen` and `target` (both "ip:port").
class FaultProxy {
 public:
  FaultProxy(const std::string& listen, const std::string& target)
      : process_([&] {
          auto a = python_peer("fault_proxy.py");
          a.insert(a.end(), {"--listen", listen, "--target", target});
          return a;
        }()) {
    process_.wait_ready("fault proxy on " + listen);
  }
  // "pass", "latency MS", "blackhole", "stall" or "reset"; returns once the proxy applied it.
  void command(std::string_view line) {
    process_.send_line(line);
    if (!process_.wait_line("ok")) throw std::runtime_error("fault proxy refused a command");
  }

 private:
  PeerProcess process_;
};

// tests/peers/unit.py: a simulated unit publishing on its broker. Knobs go through
// command() ("silence on", "oversized TOPIC", ...; see the script); what the console
// publishes is appended as JSON lines to record_file().
struct UnitLogin {
  std::string user;
  std::string password;
  int role = 2;
};
struct SimulatedUnitOptions {
  BrokerUser broker_user;         // the unit's own broker login
  std::vector<UnitLogin> logins;  // users of the "ui/login" record
  std::string mac = "02:00:00:00:00:01";
  std::string version = "4.2.0";
  std::string app_id = "corvane-hvac";
  std::string nickname = "Simulated unit";
  std::vector<std::string> data_topics;  // empty: sts/i/temp and sts/i/humidity
  double rate = 1.0;                     // live values per second and topic
};

class SimulatedUnit {
 public:
  SimulatedUnit(const std::filesystem::path& dir, const TestCerts& certs, const std::string& ip,
                const SimulatedUnitOptions& o)
      : record_(dir / ("unit-" + ip + ".jsonl")), process_([&] {
          auto a = python_peer("unit.py");
          a.insert(a.end(), {"--certs", certs.dir.string(), "--ip", ip, "--broker-user",
                             o.broker_user.name + ":" + o.broker_user.password, "--mac", o.mac,
                             "--version", o.version, "--app-id", o.app_id, "--nickname", o.nickname,
                             "--rate", std::to_string(o.rate), "--record", record_.string()});
          for (const auto& l : o.logins) {
            a.insert(a.end(),
                     {"--login", l.user + ":" + l.password + ":" + std::to_string(l.role)});
          }
          for (const auto& t : o.data_topics) a.insert(a.end(), {"--data-topic", t});
          return a;
        }()) {
    std::filesystem::create_directories(dir);
    process_.wait_ready("simulated unit on " + ip);
  }
  void command(std::string_view line) {
    process_.send_line(line);
    if (!process_.wait_line("ok"))
      throw std::runtime_error("simulated unit refused: " + std::string(line));
  }
  const std::filesystem::path& record_file() const { return record_; }
  bool ends_on_signal_burst() { return process_.ends_on_signal_burst(); }
  // The recorded messages so far, one JSON text per line.
  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path record_;
  PeerProcess process_;
};

// tests/peers/agent.py: the unit's authentication agent on the same broker, with users
// given as (name, password, role number 0-5). Knobs through command() ("delay 9",
// "no-reply on", "duplicate on", "non-json on", "error METHOD CODE MESSAGE", ...).
// Requests it received are appended as JSON lines to record_file().
class AuthAgent {
 public:
  AuthAgent(const std::filesystem::path& dir, const TestCerts& certs, const std::string& ip,
            const BrokerUser& broker_user, const std::vector<UnitLogin>& users)
      : record_(dir / ("agent-" + ip + ".jsonl")), process_([&] {
          auto a = python_peer("agent.py");
          a.insert(a.end(),
                   {"--certs", certs.dir.string(), "--ip", ip, "--broker-user",
                    broker_user.name + ":" + broker_user.password, "--record", record_.string()});
          for (const auto& u : users) {
            a.insert(a.end(), {"--user", u.user + ":" + u.password + ":" + std::to_string(u.role)});
          }
          return a;
        }()) {
    std::filesystem::create_directories(dir);
    process_.wait_ready("auth agent on " + ip);
  }
  void command(std::string_view line) {
    process_.send_line(line);
    if (!process_.wait_line("ok"))
      throw std::runtime_error("auth agent refused: " + std::string(line));
  }
  bool ends_on_signal_burst() { return process_.ends_on_signal_burst(); }
  const std::filesystem::path& record_file() const { return record_; }

 private:
  std::filesystem::path record_;
  PeerProcess process_;
};

}  // namespace corvane::testing
