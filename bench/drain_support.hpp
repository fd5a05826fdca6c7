#pragma once
// What the drain benchmarks share: the backlog (N messages of 200 bytes over 1,000
// topics, each payload naming its sequence number), the publisher that fills a broker
// with it, the check that a subscriber got every message once and as sent, the CPU and
// thread-switch readings, and mosquitto_sub as the reference subscriber (stopped with
// SIGSTOP while the broker fills, resumed for the timed drain).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "mqtt/client.hpp"
#include "support/peers.hpp"

namespace corvane::bench {

inline constexpr std::size_t k_topic_count = 1000;
inline constexpr std::size_t k_payload_size = 200;
inline constexpr std::string_view k_data_prefix = "bench/data/";

// Prints "<program>: <why>" and ends the process.
[[noreturn]] void die(const std::string& why);
void set_program_name(std::string name);
// The output of uptime, for the load before and after.
std::string load_line();
// The future's value; ends the process when it is not ready within `limit`.
template <class T>
T wait(std::future<T>& f, std::chrono::seconds limit = std::chrono::seconds(300)) {
  if (f.wait_for(limit) != std::future_status::ready) die("timed out");
  return f.get();
}

// The client side of this run's mutual TLS: its CA, certificate and key. Ends the process
// when they cannot be used.
std::shared_ptr<boost::asio::ssl::context> client_tls(const testing::TestCerts& certs);
double median(std::vector<double> values);

std::string topic_for(std::size_t i);
// "seq=<i>;" then letters that depend on the sequence number and the position.
std::string payload_for(std::size_t i);

// What every subscriber must receive: each sequence number once, on its topic, with its
// payload, so every topic N/1000 times.
class DrainCheck {
 public:
  explicit DrainCheck(std::size_t n);
  void accept(std::string_view topic, std::string_view payload);
  std::size_t received() const { return received_; }
  // Empty when everything was received as sent.
  std::string verdict() const;
  // Ends the process with the verdict unless it is empty.
  void expect_whole(const char* who) const;

 private:
  void fault(std::string what);
  std::vector<bool> seen_;
  std::vector<std::size_t> per_topic_;
  std::size_t received_ = 0;
  std::string first_fault_;
};

struct Usage {
  double cpu_seconds = 0;
  double switches = 0;
};
Usage operator-(const Usage& a, const Usage& b);
Usage rusage_of(int who);  // RUSAGE_SELF or RUSAGE_THREAD
Usage process_usage(pid_t pid);

// One subscriber's drain: wall time and what it cost.
struct Side {
  double seconds = 0;
  Usage usage;
};

// The broker the bench runs and how its clients reach it.
struct DrainBroker {
  boost::asio::io_context& io;
  testing::TestCerts certs;
  std::shared_ptr<boost::asio::ssl::context> tls;
  std::string ip;
  std::string user;
  std::string password;

  mqtt::MqttOptions options(const std::string& client_id) const;
  // Publishes the N messages at `qos`, then waits until the broker has routed them all:
  // it handles one client's packets in order, so the acknowledgement of a final QoS 1
  // message on an unsubscribed topic comes after every earlier one was queued.
  void fill(std::size_t n, mqtt::QoS qos) const;
  // mosquitto_sub -v on "bench/#", every line checked as it comes.
  Side mosquitto_sub(std::size_t n, mqtt::QoS qos) const;
};

}  // namespace corvane::bench
