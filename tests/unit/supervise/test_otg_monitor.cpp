// The USB-attached unit's monitor against a real mosquitto with mutual TLS on loopback:
// each probe outcome with its audit record, the online flag's transitions with their
// events, and that a run left at the built-in address dials nothing.

#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/manual_clock.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"
#include "platform/connection_settings.hpp"
#include "sessions/broker_options.hpp"
#include "supervise/otg_monitor.hpp"
#include "support/peers.hpp"
#include "unit/supervise/supervise_support.hpp"

namespace corvane::supervise::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::MosquittoBroker;
using corvane::testing::read_file;
using corvane::testing::test_ip;
using corvane::testing::TestCerts;

// Owns copies of one audit call's text, because the callback receives string views that need not
// outlive the call.
struct Record {
  AuditSeverity severity;
  std::string type;
  std::string message;
};

// The certificates and the broker are made once for the suite, while the runtime, events, flag and
// records are new for each test. A test that stops the broker must therefore start it again.
class OtgMonitorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("otg-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    // The order matters: the address goes into the certificates, and both go into the broker.
    ip_ = new std::string(test_ip(9, 9));
    certs_ = new TestCerts(corvane::testing::generate_certs(*dir_ / "certs", {*ip_}));
    broker_ = new MosquittoBroker(*dir_ / "broker", *certs_, *ip_, {{"console", "console-pw"}});
  }
  static void TearDownTestSuite() {
    // The broker goes before the folder it was given is removed.
    delete broker_;
    fs::remove_all(*dir_);
  }

  // Options from the test material; `ca` and `password` may be swapped for bad ones.
  static sessions::OptionsBuilder builder(fs::path ca, std::optional<std::string> password) {
    // The returned builder holds this by shared pointer, so the material lives as long as any copy
    // of the builder does.
    auto material = std::make_shared<sessions::BrokerMaterial>(
        [ca, password](sessions::MqttItem item) -> Result<std::string> {
          switch (item) {
            case sessions::MqttItem::ca_certificate: return read_file(ca);
            case sessions::MqttItem::client_certificate: return read_file(certs_->client_cert());
            case sessions::MqttItem::client_key: return read_file(certs_->client_key());
            case sessions::MqttItem::username: return std::string("console");
            case sessions::MqttItem::password:
              // An empty optional makes the lookup itself fail, which differs from a wrong
              // password that the broker has to refuse.
              if (!password) return Err(std::string("no password"));
              return *password;
          }
          return Err(std::string("unknown item"));
        });
    return [material](const std::string& id, std::string host, std::uint16_t port) {
      return material->build_mqtt_options(id, std::move(host), port);
    };
  }

  std::shared_ptr<OtgMonitorContext> context(std::string address, sessions::OptionsBuilder build,
                                             Clock& clock = default_clock()) {
    // The context works on the fixture's own `online_`, and its callback captures the fixture, so
    // no task may use it once the fixture is gone.
    return std::make_shared<OtgMonitorContext>(
        OtgMonitorContext{clock, events_, runtime_.executor(), std::move(address), std::move(build),
                          [this](AuditSeverity s, std::string_view t, std::string_view m) {
                            // Probes run on the runtime's threads while the test reads from its
                            // own, so both sides take the lock.
                            std::lock_guard lock(mutex_);
                            records_.push_back({s, std::string(t), std::string(m)});
                          },
                          online_, shutdown_});
  }
  bool probe(const std::shared_ptr<OtgMonitorContext>& c) {
    // Shared with the coroutine: if the join below times out, a late store still hits live memory
    // after this function has returned.
    auto result = std::make_shared<std::atomic<bool>>(false);
    auto task = spawn(runtime_.executor(), [c, result]() -> boost::asio::awaitable<void> {
      result->store(co_await probe_otg_device(*c));
    });
    // A timeout marks the test failed but does not end it; the caller then gets the initial false
    // unless the probe has stored its result meanwhile.
    EXPECT_TRUE(task.join_for(10s));
    return result->load();
  }
  std::vector<Record> records() {
    std::lock_guard lock(mutex_);
    // Empties the list as it returns it, so each call gives only what was written since the last
    // one. The table test relies on this to tell its cases apart.
    return std::exchange(records_, {});
  }

  // The threads must have ended before any member goes. `mutex_` and `records_` are declared after
  // `runtime_` and so destroyed before it, and a probe still running would write into them.
  ~OtgMonitorTest() override {
    shutdown_.cancel();
    runtime_.stop();
    runtime_.join();
  }

  static inline fs::path* dir_ = nullptr;
  static inline std::string* ip_ = nullptr;
  static inline TestCerts* certs_ = nullptr;
  static inline MosquittoBroker* broker_ = nullptr;
  Runtime runtime_{2, 1};
  RecordedEvents events_;
  std::atomic<bool> online_{false};
  CancellationToken shutdown_;
  std::mutex mutex_;
  std::vector<Record> records_;
};

TEST_F(OtgMonitorTest, EachProbeOutcomeLeavesItsAuditRecord) {
  struct Case {
    std::string what;
    std::string address;
    sessions::OptionsBuilder build;
    bool online;
    std::string type;  // "" for no record
    // Rows that leave this out expect a warning; only the foreign CA raises it to critical.
    AuditSeverity severity = AuditSeverity::warn;
  };
  const std::vector<Case> cases = {
      {"accepted", *ip_, builder(certs_->ca(), "console-pw"), true, ""},
      {"wrong password", *ip_, builder(certs_->ca(), "wrong"), false, "OTG_MQTT_AUTH_FAILED"},
      {"foreign CA", *ip_, builder(certs_->foreign_ca(), "console-pw"), false,
       "OTG_TLS_VALIDATION_FAILED", AuditSeverity::crit},
      {"no login", *ip_, builder(certs_->ca(), std::nullopt), false, "OTG_MQTT_CONFIG_ERROR"},
      {"nobody there", test_ip(9, 10), builder(certs_->ca(), "console-pw"), false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe(context(c.address, c.build)), c.online) << c.what;
    const auto written = records();
    // Covers the accepted probe and the unreachable address alike: neither may write anything,
    // though their results differ.
    if (c.type.empty()) {
      EXPECT_TRUE(written.empty()) << c.what;
      continue;
    }
    // Fatal, because the checks below index the first record.
    ASSERT_EQ(written.size(), 1u) << c.what;
    EXPECT_EQ(written[0].type, c.type);
    EXPECT_EQ(written[0].severity, c.severity) << c.what;
    if (c.type == "OTG_MQTT_AUTH_FAILED") {
      // The broker's refusal may carry either of two reason codes; the rest of the sentence must
      // match exactly.
      EXPECT_TRUE(written[0].message ==
                      "MQTT authentication failed with code: NotAuthorized - device "
                      "offline for security purposes" ||
                  written[0].message ==
                      "MQTT authentication failed with code: BadUserNamePassword - "
                      "device offline for security purposes")
          << written[0].message;
    }
    if (c.type == "OTG_TLS_VALIDATION_FAILED") {
      // Only the fixed start and end are compared; the error detail between them is left open.
      EXPECT_TRUE(written[0].message.starts_with("TLS validation FAILED: "));
      EXPECT_TRUE(written[0].message.ends_with(" - possible security threat or cert mismatch"));
    }
  }
}

TEST_F(OtgMonitorTest, TheBuiltInAddressIsNeverDialledInATestRun) {
  // No setting: the built-in address, which the dial guard refuses in a test run.
  platform::ConnectionSettings settings;
  const std::string address = settings.otg_address();
  EXPECT_EQ(address, "192.168.7.2");
  EXPECT_FALSE(probe(context(address, builder(certs_->ca(), "console-pw"))));
  // A refused dial is as quiet as the address where nobody answers: offline, and no record.
  EXPECT_TRUE(records().empty());
}

TEST_F(OtgMonitorTest, TheLoopAnnouncesEachChangeOnceAndRecordsItsStartAndStop) {
  ManualClock clock;
  auto c = context(*ip_, builder(certs_->ca(), "console-pw"), clock);
  TaskGroup tasks;
  int cleanups = 0;
  start_otg_monitor(c, tasks, [&] { ++cleanups; });
  ASSERT_TRUE(events_.wait_for("otg_device_online", 10s));
  EXPECT_TRUE(online_.load());
  const auto online = events_.named("otg_device_online");
  ASSERT_EQ(online.size(), 1u);
  // The whole payload is compared as text, so an added or renamed field fails too. The exact
  // timestamp is possible because the manual clock has not been moved yet.
  EXPECT_EQ(online[0].payload.dump(),
            R"({"ip":")" + *ip_ + R"(","online":true,"timestamp":1765000000,"validated":true})");
  // The unit goes away between probes.
  broker_->stop();
  // Moved only after the broker has stopped, so the probe that this wakes finds nobody there.
  clock.advance(3s);
  ASSERT_TRUE(events_.wait_for("otg_device_offline", 10s));
  EXPECT_FALSE(online_.load());
  EXPECT_EQ(events_.named("otg_device_offline")[0].payload["online"], false);
  // Still the one event from the start: going offline did not announce online again.
  EXPECT_EQ(events_.named("otg_device_online").size(), 1u);
  shutdown_.cancel();
  // The loop has to end before the records are read, since its stop record is expected as the last
  // of the four.
  tasks.shutdown(5s);
  // The broker belongs to the suite, so the other tests need it running again whatever their
  // order.
  broker_->restart();
  std::vector<std::string> types;
  for (const auto& r : records()) types.push_back(r.type);
  EXPECT_EQ(types, (std::vector<std::string>{"OTG_MONITOR_STARTED", "OTG_DEVICE_CONNECTED",
                                             "OTG_DEVICE_DISCONNECTED", "OTG_MONITOR_STOPPED"}));
  EXPECT_EQ(cleanups, 1);  // the daily clean-up's first tick comes at once
}

}  // namespace
}  // namespace corvane::supervise::testing
