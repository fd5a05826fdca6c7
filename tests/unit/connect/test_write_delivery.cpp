// Writes the page was told had been taken (`publish_device_topic` through the loopback
// bridge), to a unit reached over a slow link: the fault proxy in front of the unit's
// mosquitto with mutual TLS. Each write reaches the unit, or the page is told with one
// `device_write_failed` per write. A subscriber on the broker itself counts what arrived.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "connect_fixture.hpp"
#include "sessions/connect_device_broker.hpp"
#include "sessions/write_failures.hpp"
#include "support/peers.hpp"
#include "unit/mqtt/mqtt_test_support.hpp"
#include "unit/sessions/session_fixture.hpp"

namespace corvane::connect::testing {
namespace {

using namespace std::chrono_literals;
using corvane::testing::BrokerUser;
using corvane::testing::FaultProxy;
using corvane::testing::MosquittoBroker;
using corvane::testing::TestCerts;

const BrokerUser k_console{"console", "console-pw"};

// A subscriber on the unit's broker itself: every message under its filter, in the order
// it came. It subscribes at QoS 0, so that the broker passes each message on as it takes
// it in, and again each time it connects (a restarted broker has forgotten it).
class BrokerRecorder {
 public:
  BrokerRecorder(Runtime& runtime, mqtt::MqttOptions options, std::string filter)
      : filter_(std::move(filter)) {
    auto [client, loop] = mqtt::make_client(runtime.executor(), std::move(options), 16);
    client_.emplace(std::move(client));
    loop_.emplace(std::move(loop));
    done_ = boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), record(),
                                  boost::asio::use_future);
  }
  BrokerRecorder(const BrokerRecorder&) = delete;
  BrokerRecorder& operator=(const BrokerRecorder&) = delete;
  ~BrokerRecorder() {
    stopping_ = true;
    done_.wait();
  }

  // The payloads of the messages on topics that begin with `prefix`, by topic.
  std::map<std::string, std::vector<std::string>> received(const std::string& prefix) const {
    std::map<std::string, std::vector<std::string>> out;
    std::lock_guard lock(mutex_);
    for (const auto& [topic, payload] : messages_) {
      if (topic.starts_with(prefix)) out[topic].push_back(payload);
    }
    return out;
  }
  // The topics under `prefix` in the order of their first arrival.
  std::vector<std::string> first_arrivals(const std::string& prefix) const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::lock_guard lock(mutex_);
    for (const auto& [topic, payload] : messages_) {
      if (topic.starts_with(prefix) && seen.insert(topic).second) out.push_back(topic);
    }
    return out;
  }
  std::size_t subscriptions() const { return subscriptions_; }

 private:
  boost::asio::awaitable<void> record() {
    while (!stopping_) {
      auto r = co_await mqtt::testing::poll_for(*loop_, 100ms);
      if (!r) continue;
      if (!*r) {
        // The broker is away: try again shortly.
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, 50ms);
        co_await pause.async_wait(boost::asio::use_awaitable);
        continue;
      }
      if ((*r)->incoming<mqtt::ConnAck>()) {
        (void)client_->try_subscribe(filter_, mqtt::QoS::at_most_once);
      } else if ((*r)->incoming<mqtt::SubAck>()) {
        ++subscriptions_;
      } else if (const auto* publish = (*r)->incoming<mqtt::Publish>()) {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(publish->topic, publish->payload);
      }
    }
    co_await loop_->stop();
  }

  std::string filter_;
  std::optional<mqtt::MqttClient> client_;
  std::optional<mqtt::EventLoop> loop_;
  std::future<void> done_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> subscriptions_{0};
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> messages_;
};

// Waits (real time, bounded) for what the peers do on their own.
bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The sum of the counts the lines matching `pattern` (one number in its first group) give.
std::size_t counted(const std::string& printed, const std::string& pattern) {
  std::size_t sum = 0;
  const std::regex re(pattern);
  for (std::sregex_iterator it(printed.begin(), printed.end(), re), end; it != end; ++it) {
    sum += std::stoul((*it)[1].str());
  }
  return sum;
}

std::string regex_quoted(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class WriteDelivery : public ConnectFixture {
 protected:
  void SetUp() override {
    broker_ip_ = corvane::testing::test_ip(118, 20);
    proxy_ip_ = corvane::testing::test_ip(118, 21);
    certs_ = corvane::testing::generate_certs(dir_.path() / "certs", {broker_ip_, proxy_ip_});
    broker_.emplace(dir_.path() / "broker", *certs_, broker_ip_,
                    std::vector<BrokerUser>{k_console});
    proxy_.emplace(proxy_ip_ + ":8883", broker_ip_ + ":8883");
    start_console();
    const auto options = auth::testing::console_options(
        mqtt::testing::tls_context({certs_->ca(), certs_->client_cert(), certs_->client_key()}));
    sessions_->hooks().build_options = [options](const std::string& id, std::string host,
                                                 std::uint16_t port) {
      auto built = options(id, host, port);
      // Through the proxy, the unit presents its broker's certificate.
      if (built) built->verify_server_name = false;
      return built;
    };
    recorder_.emplace(runtime_,
                      mqtt::testing::options_for(*certs_, broker_ip_, k_console.name,
                                                 k_console.password, "recorder"),
                      "w/#");
    ASSERT_TRUE(within(10s, [&] { return recorder_->subscriptions() > 0; }));
    save_devices({device("d1", proxy_ip_)});
    connect_unit();
  }
  void TearDown() override {
    recorder_.reset();
    ConnectFixture::TearDown();
  }

  // Starts d1's session and waits until a write reaches the unit.
  void connect_unit() {
    const auto d1 = saved_device("d1");
    ASSERT_TRUE(d1);
    ASSERT_TRUE(auth::testing::block_on(
        runtime_, sessions::connect_device_broker(sessions_, *d1, d1->ip_address)));
    const std::string probe = "w/probe/" + std::to_string(++probes_);
    ASSERT_TRUE(within(10s, [&] { return connections().clients_by_broker.contains(proxy_ip_); }));
    write(probe, 1, 1);
    ASSERT_TRUE(within(10s, [&] { return !recorder_->received(probe).empty(); }));
  }

  // `count` writes of d1 at `qos`, to `prefix`000, `prefix`001, ..., each answered ok.
  void write(const std::string& prefix, int count, int qos) {
    for (int i = 0; i < count; ++i) {
      const std::string n = fmt::format("{:03}", i);
      EXPECT_EQ(ok("publish_device_topic",
                   {{"deviceId", "d1"}, {"topic", prefix + n}, {"payload", n}, {"qos", qos}}),
                nullptr);
    }
  }
  std::vector<std::string> topics(const std::string& prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(prefix + fmt::format("{:03}", i));
    return out;
  }

  // The `device_write_failed` events so far for topics under `prefix`: topic -> reasons.
  std::map<std::string, std::vector<std::string>> told(const std::string& prefix) {
    (void)page_.call("get_device_connection_states");  // takes in what has come meanwhile
    std::map<std::string, std::vector<std::string>> out;
    for (const json& message : page_.seen) {
      if (message.value("event", "") != "device_write_failed") continue;
      const json& p = message["payload"];
      EXPECT_EQ(p["deviceId"], "d1");
      EXPECT_EQ(p["deviceName"], "unit d1");
      const std::string topic = p["topic"];
      if (topic.starts_with(prefix)) out[topic].push_back(p["reason"]);
    }
    return out;
  }

  std::string broker_ip_;
  std::string proxy_ip_;
  std::optional<TestCerts> certs_;
  std::optional<MosquittoBroker> broker_;
  std::optional<FaultProxy> proxy_;
  std::optional<BrokerRecorder> recorder_;
  int probes_ = 0;
};

// Two hundred writes in a row over a 100 ms round trip, the unit's broker restarted while
// most of them wait behind the 20 in flight. QoS 1: all arrive, in the order they were made
// (those in flight go out again, so some may arrive twice, as QoS 1 allows). QoS 2: each
// arrives once, or was in flight when the broker went and is told to the page, as many as
// the client's warning line counts.
TEST_F(WriteDelivery, WritesWaitingWhenTheUnitsBrokerRestartsArriveOrAreTold) {
  struct Case {
    const char* prefix;
    int qos;
  };
  for (const Case& c : {Case{"w/q1/", 1}, Case{"w/q2/", 2}}) {
    SCOPED_TRACE(c.prefix);
    const std::vector<std::string> all = topics(c.prefix, 200);
    ASSERT_TRUE(within(20s, [&] { return connections().clients_by_broker.contains(proxy_ip_); }));
    ::testing::internal::CaptureStdout();
    // Slower still while the page writes, so that most writes wait when the broker goes.
    proxy_->command("latency 200");
    write(c.prefix, 200, c.qos);
    proxy_->command("latency 50");
    const bool some_arrived =
        within(30s, [&] { return recorder_->received(c.prefix).size() >= 20; });
    const std::size_t arrived_before = recorder_->received(c.prefix).size();
    const std::size_t subscribed = recorder_->subscriptions();
    broker_->restart();
    // The console reconnects once its back-off is over, on its clock: by then the
    // subscriber is back.
    const bool resubscribed = within(20s, [&] { return recorder_->subscriptions() > subscribed; });
    const auto settled = [&] {
      const auto arrived = recorder_->received(c.prefix);
      const auto failed = told(c.prefix);
      std::size_t accounted = 0;
      for (const std::string& topic : all)
        accounted += arrived.contains(topic) || failed.contains(topic);
      return accounted == all.size();
    };
    const bool done = sessions::testing::tick_until(clock_, settled, 60);
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(some_arrived);
    ASSERT_TRUE(resubscribed);
    EXPECT_TRUE(done) << recorder_->received(c.prefix).size() << " arrived, "
                      << told(c.prefix).size() << " told";

    const auto arrived = recorder_->received(c.prefix);
    const auto failed = told(c.prefix);
    EXPECT_LT(arrived_before, all.size() / 2) << "the broker went before most had arrived";
    std::vector<std::string> in_order = recorder_->first_arrivals(c.prefix);
    EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end()));
    const std::size_t unconfirmed =
        counted(printed, "MQTT connection to " + regex_quoted(proxy_ip_) +
                             " ended with (\\d+) QoS 2 publishes the broker had not confirmed");
    if (c.qos == 1) {
      EXPECT_EQ(arrived.size(), all.size());
      EXPECT_TRUE(failed.empty());
      EXPECT_EQ(unconfirmed, 0u);
      continue;
    }
    for (const auto& [topic, payloads] : arrived) EXPECT_EQ(payloads.size(), 1u) << topic;
    for (const auto& [topic, reasons] : failed) {
      EXPECT_EQ(reasons, std::vector<std::string>{std::string(sessions::k_write_unconfirmed)})
          << topic;
    }
    EXPECT_EQ(failed.size(), unconfirmed) << printed;
    EXPECT_LE(failed.size(), 20u);
  }
}

// Writes that can never go out: 20 QoS 2 writes in flight into a link that swallows them,
// 80 behind them, and then the user disconnects the device, the device is removed and
// its connection ends, or the console closes. Each write is told once: those in flight as
// unconfirmed, the others with why they will not go out; the log counts both.
TEST_F(WriteDelivery, WritesThatCanNeverGoOutAreToldOneEachWithWhy) {
  struct Case {
    const char* prefix;
    sessions::WriteEnd end;
    std::function<void()> act;
  };
  std::jthread ticker;
  const Case cases[] = {
      {"w/disconnected/", sessions::WriteEnd::device_disconnected,
       [&] {
         EXPECT_EQ(ok("disconnect_device", {{"deviceId", "d1"}}), nullptr);
       }},
      {"w/removed/", sessions::WriteEnd::device_removed,
       [&] {
         save_devices({});
         proxy_->command("reset");
       }},
      {"w/closing/", sessions::WriteEnd::console_closing,
       [&] {
         ticker = std::jthread([&](std::stop_token stop) {
           while (!stop.stop_requested()) {
             clock_.advance(100ms);
             std::this_thread::sleep_for(10ms);
           }
         });
         app_.services().on_main_window_closed(app_);
         app_.services().finish_shutdown();
         app_.services().on_main_window_closed = nullptr;  // done here, not again
         ticker = {};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string reason = sessions::write_end_reason(c.end);
    proxy_->command("blackhole");
    ::testing::internal::CaptureStdout();
    write(c.prefix, 100, 2);
    c.act();
    const bool all_told = within(20s, [&] { return told(c.prefix).size() == 100; });
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(all_told) << told(c.prefix).size() << " told\n" << printed;
    std::size_t unconfirmed = 0, not_sent = 0;
    for (const auto& [topic, reasons] : told(c.prefix)) {
      ASSERT_EQ(reasons.size(), 1u) << topic;
      if (reasons[0] == sessions::k_write_unconfirmed) {
        ++unconfirmed;
      } else {
        EXPECT_EQ(reasons[0], reason) << topic;
        ++not_sent;
      }
    }
    EXPECT_LE(unconfirmed, 20u);
    EXPECT_EQ(unconfirmed + not_sent, 100u);
    EXPECT_EQ(
        counted(printed, "MQTT connection to " + regex_quoted(proxy_ip_) +
                             " ended with (\\d+) QoS 2 publishes the broker had not confirmed"),
        unconfirmed)
        << printed;
    EXPECT_EQ(counted(printed, "MQTT (\\d+) writes to broker " + regex_quoted(proxy_ip_) +
                                   " will not go out: " + regex_quoted(reason)),
              not_sent)
        << printed;
    EXPECT_TRUE(recorder_->received(c.prefix).empty());
    proxy_->command("pass");
    if (c.end == sessions::WriteEnd::console_closing) break;
    if (c.end == sessions::WriteEnd::device_removed) save_devices({device("d1", proxy_ip_)});
    connect_unit();
  }
}

// The reasons the page is told say that the write may not have arrived, and none holds
// the words on which the page reconnects the unit (ui/src/lib/connection/constants.ts).
TEST(WriteFailureReasons, SayTheWriteMayNotHaveArrivedAndNeverAskThePageToReconnect) {
  using sessions::WriteEnd;
  std::vector<std::string> reasons = {std::string(sessions::k_write_unconfirmed)};
  for (WriteEnd end :
       {WriteEnd::device_disconnected, WriteEnd::device_removed, WriteEnd::console_closing,
        WriteEnd::connection_restarted, WriteEnd::login_refused, WriteEnd::too_many_held}) {
    reasons.push_back(sessions::write_end_reason(end));
  }
  std::set<std::string> distinct;
  for (const std::string& reason : reasons) {
    SCOPED_TRACE(reason);
    distinct.insert(reason);
    EXPECT_NE(reason.find("may not have arrived"), std::string::npos);
    std::string lower = reason;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    for (const char* words :
         {"broker disconnected", "not connected", "client disconnected", "connection lost"}) {
      EXPECT_EQ(lower.find(words), std::string::npos) << words;
    }
  }
  EXPECT_EQ(distinct.size(), reasons.size());
}

}  // namespace
}  // namespace corvane::connect::testing
