// The two roads that restart a broker, against mosquitto and the simulated units on the
// manual clock: the stall detector's restart of a session whose loop stopped, and the
// network sweep of all brokers or of the unhealthy ones. Each broker is restarted by one
// road at a time: a pending restart keeps the other road away. An aborted stall is told
// as the abort it is, never as a panic.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "sessions/connect_device_broker.hpp"
#include "sessions/session_commands.hpp"
#include "supervise/network_sweep.hpp"
#include "supervise/stall_detector.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "unit/sessions/console_options.hpp"
#include "unit/sessions/session_fixture.hpp"

namespace corvane::supervise::testing {
namespace {

using namespace std::chrono_literals;
using corvane::testing::BrokerUser;
using corvane::testing::MosquittoBroker;
using corvane::testing::SimulatedUnit;
using corvane::testing::SimulatedUnitOptions;
using corvane::testing::TempDir;
using corvane::testing::TestCerts;
using sessions::testing::json;

const BrokerUser k_console{"console", "console-pw"};
const BrokerUser k_unit{"unit", "unit-pw"};

class RestartRoads : public sessions::testing::SessionsFixture {
 protected:
  using ConnectFunction = std::function<boost::asio::awaitable<Status>(records::Device)>;

  // This file's peer addresses: 127.R.95.n.
  static std::string ip(int n) { return corvane::testing::test_ip(95, n); }

  // A broker and a simulated unit for each address; every device is saved with the
  // unit's login.
  void start_units(const std::vector<std::string>& ips) {
    certs_ = corvane::testing::generate_certs(dir_.path() / "certs", ips);
    for (const std::string& address : ips) {
      brokers_.push_back(
          std::make_unique<MosquittoBroker>(dir_.path() / ("broker-" + address), *certs_, address,
                                            std::vector<BrokerUser>{k_console, k_unit}));
      SimulatedUnitOptions o;
      o.broker_user = k_unit;
      o.logins = {{"admin", "admin-pw", 2}};
      o.rate = 5;
      units_.push_back(
          std::make_unique<SimulatedUnit>(dir_.path() / ("unit-" + address), *certs_, address, o));
    }
    sessions_->hooks().build_options =
        sessions::testing::console_broker_options(*certs_, k_console);
  }
  ConnectFunction connect_function() {
    return [sessions = sessions_](records::Device device) -> boost::asio::awaitable<Status> {
      std::string broker = device.ip_address;
      co_return co_await sessions::connect_device_broker(sessions, std::move(device),
                                                         std::move(broker));
    };
  }
  void connect(const records::Device& device) {
    ASSERT_TRUE(run(sessions::connect_device_broker(sessions_, device, device.ip_address)));
  }
  bool connected(const std::string& id) {
    const auto state = connections().link_states.get(id);
    return state && state->connected;
  }
  bool tick_until(const std::function<bool()>& done, int seconds = 30) {
    return sessions::testing::tick_until(clock_, done, seconds);
  }
  // Runs `work` on the runtime, moving the manual clock on while it sleeps on it.
  void run_on_clock(boost::asio::awaitable<void> work) {
    SessionsFixture::run_on_clock(std::move(work), 10ms);
  }
  // Where each text first appears in `printed`, in order; npos for a missing one.
  static std::vector<std::size_t> positions(const std::string& printed,
                                            const std::vector<std::string>& texts) {
    std::vector<std::size_t> at;
    for (const auto& text : texts) at.push_back(printed.find(text));
    return at;
  }
  static std::size_t occurrences(const std::string& printed, const std::string& text) {
    std::size_t n = 0;
    for (auto at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1))
      ++n;
    return n;
  }

  // The devices noted as disconnected in the groups file, in order.
  std::function<void(const std::string&)> note_disconnected() {
    return [this](const std::string& id) {
      std::lock_guard lock(noted_mutex_);
      noted_.push_back(id);
    };
  }
  std::vector<std::string> noted() {
    std::lock_guard lock(noted_mutex_);
    return noted_;
  }

  TempDir dir_;
  std::mutex noted_mutex_;
  std::vector<std::string> noted_;
  std::optional<TestCerts> certs_;
  std::vector<std::unique_ptr<MosquittoBroker>> brokers_;
  std::vector<std::unique_ptr<SimulatedUnit>> units_;
  NetworkAvailableFlag network_;
  TaskGroup background_;
};

TEST_F(RestartRoads, AStalledSessionIsAbortedAndItsDevicesConnectedAgainOnce) {
  start_units({ip(1)});
  // The first saved device cannot be connected; the primary is the second.
  records::Device broken = sessions::testing::saved_device("d0", ip(1));
  broken.password.reset();
  const records::Device d1 = sessions::testing::saved_device("d1", ip(1));
  const records::Device d2 = sessions::testing::saved_device("d2", ip(1));
  set_groups({broken, d1, d2});
  connect(d1);
  connect(d2);
  ASSERT_TRUE(tick_until([&] { return connected("d1") && connected("d2"); }));

  // The session is caught in a read of the groups file that does not return: its loop
  // stops, and its heartbeat grows old.
  hold_next_group_load();
  ASSERT_TRUE(tick_until([&] { return group_load_held(); }, 5));
  const auto beat = sessions_->connection_tasks().loop_heartbeat(ip(1));
  ASSERT_TRUE(beat);
  advance(16s - (clock_.now() - *beat));
  StallDetectorContext context{sessions_, network_, connect_function(), note_disconnected(),
                               background_};
  // A restart the sweep has under way keeps the detector away.
  sessions_->connection_tasks().mark_restart_pending(ip(1));
  ::testing::internal::CaptureStdout();
  run_on_clock(stall_detector_pass(context));
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find("STALLED"), std::string::npos);
  EXPECT_TRUE(events_.named("mqtt_connection_restart").empty());
  sessions_->connection_tasks().clear_restart_pending(ip(1));

  events_.clear();
  ::testing::internal::CaptureStdout();
  run_on_clock(stall_detector_pass(context));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  release_group_load();
  const std::string key = ip(1);
  const auto at = positions(
      printed, {"[SUPERVISOR] Connection loop STALLED for broker " + key + " (no heartbeat for ",
                "[SUPERVISOR] Aborting stalled task for broker " + key,
                "[SUPERVISOR] Triggering reconnect for broker " + key + " (3 devices)",
                "[SUPERVISOR] Failed to reconnect device d0 on broker " + key +
                    ": Device is missing credentials",
                "[SUPERVISOR] Reconnect initiated for broker " + key + " via primary device d1",
                "[SUPERVISOR] Re-registered device d2 on broker " + key});
  for (std::size_t i = 0; i < at.size(); ++i) {
    ASSERT_NE(at[i], std::string::npos) << i << "\n" << printed;
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]) << i;
    }
  }
  EXPECT_EQ(occurrences(printed, "STALLED"), 1u);
  const auto restarts = events_.named("mqtt_connection_restart");
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0].dump(), R"({"broker":")" + key +
                                    R"(","deviceCount":3,"reason":"Connection loop stalled )"
                                    R"(for 16s"})");
  EXPECT_EQ(noted(), std::vector<std::string>{"d0"});
  EXPECT_FALSE(sessions_->connection_tasks().is_restart_pending(key));

  // The new session serves both devices; 20 s on, the waiter notes the broken one as
  // not come back and leaves the others alone.
  ASSERT_TRUE(tick_until([&] { return connected("d1") && connected("d2"); }, 40));
  EXPECT_TRUE(sessions_->connection_tasks().has_task(key));
  ASSERT_TRUE(tick_until([&] { return noted().size() == 2; }, 25));
  EXPECT_EQ(noted(), (std::vector<std::string>{"d0", "d0"}));
  EXPECT_TRUE(connected("d1") && connected("d2"));
}

// A session caught in a wait on the first of two operations (a write of what it learnt
// about the unit, waiting for a store that never answers, within a time limit) has both
// of them end when the stall detector aborts it: that is the abort the detector logs, and
// no panic. A session that fails, by itself or while it is being aborted, is still told
// as a panic at its start.
TEST_F(RestartRoads, AStalledSessionAbortedInAWaitIsNoPanicWhileOneThatFailsIs) {
  enum class Write { stalls, fails, fails_when_aborted };
  struct Case {
    const char* name;
    int n;  // the unit's address
    Write write;
    const char* panic;  // the failure told, none for the abort
  };
  const Case cases[] = {
      {"a stall", 7, Write::stalls, nullptr},
      {"a failure while the stall is aborted", 8, Write::fails_when_aborted,
       "metadata store left half written"},
      {"a failure of the session itself", 9, Write::fails, "metadata store broke"},
  };
  start_units({ip(7), ip(8), ip(9)});
  // The next write of a device's metadata does what its case says; later ones succeed.
  // Shared with the hook, which the sessions may still call after the test.
  struct Writes {
    std::mutex mutex;
    std::map<std::string, Write> next;
    std::atomic<bool> waiting = false;
    std::optional<Write> take(const std::string& id) {
      std::lock_guard lock(mutex);
      const auto it = next.find(id);
      if (it == next.end()) return std::nullopt;
      const Write write = it->second;
      next.erase(it);
      return write;
    }
    bool pending(const std::string& id) {
      std::lock_guard lock(mutex);
      return next.contains(id);
    }
  };
  const auto writes = std::make_shared<Writes>();
  sessions_->hooks().update_device_metadata =
      [writes, clock = &clock_, never = CancellationToken()](
          std::string id, records::DeviceMetadataUpdate) -> boost::asio::awaitable<Status> {
    using namespace boost::asio::experimental::awaitable_operators;
    const std::optional<Write> write = writes->take(id);
    if (write == Write::fails) throw std::runtime_error("metadata store broke");
    if (!write) co_return Status{};
    writes->waiting = true;
    try {
      (void)co_await (never.cancelled() || clock->sleep_for(1h));
    } catch (const std::exception&) {
      if (write == Write::fails_when_aborted)
        throw std::runtime_error("metadata store left half written");
      throw;
    }
    co_return Status{};
  };
  StallDetectorContext context{sessions_, network_, connect_function(), note_disconnected(),
                               background_};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = ip(c.n);
    const records::Device device = sessions::testing::saved_device("d" + std::to_string(c.n), key);
    set_groups({device});
    {
      std::lock_guard lock(writes->mutex);
      writes->next[device.id] = c.write;
    }
    writes->waiting = false;
    std::optional<Task<void>> task;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Returns the step that did not happen, if any; the capture ends before it is told.
    const char* missed = [&]() -> const char* {
      // The unit's retained nickname is written as soon as the session has subscribed.
      if (!run(sessions::connect_device_broker(sessions_, device, key))) return "connect";
      if (!tick_until([&] { return !writes->pending(device.id); }, 10)) return "the write";
      task = sessions_->connection_tasks().take_task(key);
      if (!task) return "the session task";
      sessions_->connection_tasks().register_connection_task(key, *task);  // a copy stays here
      if (c.write != Write::fails) {
        if (!sessions::testing::eventually([&] { return writes->waiting.load(); }))
          return "the wait";
        // The loop stays in the write while its heartbeat grows old.
        const auto beat = sessions_->connection_tasks().loop_heartbeat(key);
        if (!beat) return "the heartbeat";
        advance(16s - (clock_.now() - *beat));
        run_on_clock(stall_detector_pass(context));
      }
      if (!tick_until([&] { return task->is_finished(); })) return "the end of the session";
      return nullptr;
    }();
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string reported = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(missed, nullptr) << missed << "\n" << printed << reported;
    if (c.write != Write::fails) {
      EXPECT_NE(printed.find("[SUPERVISOR] Aborting stalled task for broker " + key),
                std::string::npos)
          << printed;
    }
    if (c.panic) {
      EXPECT_TRUE(task->ended_by_exception());
      EXPECT_NE(reported.find("panic: task ended by an exception: " + std::string(c.panic) +
                              " at src/sessions/connect_device_broker.cpp:"),
                std::string::npos)
          << reported;
    } else {
      EXPECT_TRUE(task->was_aborted());
      EXPECT_EQ(reported.find("panic"), std::string::npos) << reported;
    }
  }
}

TEST_F(RestartRoads, ASweepOfAllRestartsEachBrokerOnceAndLeavesAPendingOneAlone) {
  start_units({ip(2), ip(3), ip(4)});
  set_groups(
      {sessions::testing::saved_device("a", ip(2)), sessions::testing::saved_device("a2", ip(2)),
       sessions::testing::saved_device("b", ip(3)), sessions::testing::saved_device("c", ip(4))});
  for (const char* id : {"a", "a2", "b", "c"}) {
    connect(*records::SavedGroups(groups_).find_device(id));
  }
  ASSERT_TRUE(tick_until([&] { return connected("a") && connected("b") && connected("c"); }));
  // The stall detector is restarting the third broker.
  sessions_->connection_tasks().mark_restart_pending(ip(4));
  // Whether each restarted broker's flag stood whenever its devices' credentials were
  // looked at from here on: after the teardown and in the new connect.
  struct Looks {
    std::mutex mutex;
    std::size_t count = 0;
    std::vector<std::string> unflagged;
  };
  const auto looks = std::make_shared<Looks>();
  sessions_->hooks().has_credentials = [looks, sessions = sessions_.get(),
                                        spared = ip(4)](const records::Device& device) {
    if (device.ip_address == spared) return true;
    const bool flagged = sessions->connection_tasks().is_restart_pending(device.ip_address);
    std::lock_guard lock(looks->mutex);
    ++looks->count;
    if (!flagged) looks->unflagged.push_back(device.id);
    return true;
  };

  ::testing::internal::CaptureStdout();
  run_on_clock(network_monitor_sweep(sessions_, ReconnectScope::all, background_));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  for (int n : {2, 3}) {
    EXPECT_EQ(occurrences(printed, "Connection task exiting for broker " + ip(n)), 1u) << printed;
  }
  EXPECT_EQ(occurrences(printed, "Connection task exiting for broker " + ip(4)), 0u);
  EXPECT_EQ(occurrences(printed, "[NETWORK_MONITOR] Broker " + ip(4) + " already reconnecting"),
            1u);
  EXPECT_TRUE(connected("c"));  // its session was left alone
  ASSERT_TRUE(tick_until(
      [&] {
        return connected("a") && connected("a2") && connected("b") &&
               sessions_->tables().tasks.size() == 3;
      },
      40));
  // The connects ended: the flags they held are gone.
  EXPECT_FALSE(sessions_->connection_tasks().is_restart_pending(ip(2)));
  EXPECT_FALSE(sessions_->connection_tasks().is_restart_pending(ip(3)));
  std::lock_guard lock(looks->mutex);
  EXPECT_GE(looks->count, 3u);  // each restarted device once after the teardown
  EXPECT_EQ(looks->unflagged, std::vector<std::string>{});
}

TEST_F(RestartRoads, AStaleOnlySweepRevalidatesADisconnectedDeviceAndLeavesHealthySessions) {
  start_units({ip(5), ip(6)});
  set_groups({sessions::testing::saved_device("h", ip(5)),
              sessions::testing::saved_device("s1", ip(6)),
              sessions::testing::saved_device("s2", ip(6))});
  for (const char* id : {"h", "s1", "s2"}) connect(*records::SavedGroups(groups_).find_device(id));
  ASSERT_TRUE(tick_until([&] { return connected("h") && connected("s1") && connected("s2"); }));
  // The user disconnected one device of the shared unit: its session stays for the other.
  run(sessions::disconnect_device(*sessions_, "s2"));
  ASSERT_TRUE(connections().clients_by_broker.contains(ip(6)));

  ::testing::internal::CaptureStdout();
  run_on_clock(network_monitor_sweep(sessions_, ReconnectScope::stale_only, background_));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(occurrences(printed, "Connection task exiting"), 0u) << printed;
  EXPECT_EQ(occurrences(printed, "Connection task started"), 0u) << printed;
  ASSERT_TRUE(tick_until([&] { return connected("s2"); }, 20));
  EXPECT_TRUE(connected("h") && connected("s1"));
  EXPECT_EQ(sessions_->tables().tasks.size(), 2u);

  // Everything healthy now: the sweep says so and does nothing.
  ::testing::internal::CaptureStdout();
  run_on_clock(network_monitor_sweep(sessions_, ReconnectScope::stale_only, background_));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "[NETWORK_MONITOR] Sweep: all 2 broker(s) healthy, nothing to reconnect"),
            std::string::npos);
}

}  // namespace
}  // namespace corvane::supervise::testing
