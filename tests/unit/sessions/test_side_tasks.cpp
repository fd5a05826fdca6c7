// The side tasks of a broker session on the manual clock: the watchdog that judges an
// unanswered pulse, and the check of an agent unit's stored login that gives background
// recovery up to 15 s.

#include <gtest/gtest.h>

#include <deque>

#include "sessions/connection_state.hpp"
#include "sessions/session_side_tasks.hpp"
#include "unit/sessions/session_fixture.hpp"

namespace corvane::sessions::testing {
namespace {

using SideTasks = SessionsFixture;

// Both devices start with two failures, so one more unanswered pulse reaches the profile's three.
// On the clock, d1 publishes at 0 s, d2 at 2 s, the pulse goes out at 4.5 s and the watchdog
// judges at 6 s. Reaching the count is not enough to be dropped: the device must also have been
// silent for longer than the profile's 5 s.
TEST_F(SideTasks, TheWatchdogCountsAnUnansweredPulseAndDropsOnlyASilentDevice) {
  ASSERT_TRUE(sessions_->tolerance().parse_network_tolerance_profile("wan"));  // 3 pings, 5 s
  auto& tables = sessions_->tables();
  for (const char* id : {"d1", "d2"}) {
    (void)set_connection_state(connections(), events_, id, "unit d1", true, "connected");
    connections().ping_failure_counts.insert(id, 2);
  }
  tables.last_publish_at.insert("d1", clock_.now());
  advance(2s);
  tables.last_publish_at.insert("d2", clock_.now());
  advance(2500ms);
  // The pending time sits behind a shared pointer, so the watchdog's change to it can be seen here
  // after the task has ended.
  PingWatch watch{"d1", "unit d1", std::make_shared<std::optional<Clock::TimePoint>>(clock_.now()),
                  std::make_shared<std::vector<std::string>>(std::vector<std::string>{"d1", "d2"})};
  CancellationToken cycle;
  run_on_clock(ping_watchdog_task(*sessions_, watch, cycle), 1500ms);
  // The third failure: d1 has been silent for 6 s and goes (its count with it), d2
  // published 4 s ago and stays.
  EXPECT_EQ(connections().ping_failure_counts.get("d2"), 3u);
  // The reason quotes the profile's limit of 5 s, not the 6 s that d1 was really silent.
  EXPECT_EQ(disconnect_reasons("d1"),
            std::vector<std::string>{"Ping failure threshold (3 consecutive failures, silent 5s)"});
  EXPECT_TRUE(disconnect_reasons("d2").empty());
  EXPECT_FALSE(watch.pending_ping_sent->has_value());
}

// Four ways in which a pulse must not count as a failure. The count starts at 0 and is checked
// once at the end, so a wrong increment in one of the cases shows there.
TEST_F(SideTasks, TheWatchdogLeavesAPulseThatWasAnsweredReplacedOrOvertakenByData) {
  auto& tables = sessions_->tables();
  const auto devices = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"d1"});
  connections().ping_failure_counts.insert("d1", 0);
  // The watchdog of a pulse sent now, with `meanwhile` done before it wakes.
  const auto judge = [&](const std::function<void(PingWatch&)>& meanwhile, Clock::Duration then) {
    PingWatch watch{"d1", "unit d1",
                    std::make_shared<std::optional<Clock::TimePoint>>(clock_.now()), devices};
    CancellationToken cycle;
    auto done = boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()),
                                      ping_watchdog_task(*sessions_, watch, cycle),
                                      boost::asio::use_future);
    // The watchdog has to be asleep before anything else happens. If the clock moved first, its
    // wait would start from the later time and the advance below might not wake it.
    ASSERT_TRUE(eventually([&] { return clock_.sleeper_count() == 1; }));
    meanwhile(watch);
    advance(then);
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  };
  // The PubAck came: nothing pending.
  judge([](PingWatch& w) { w.pending_ping_sent->reset(); }, 1500ms);
  // A newer pulse went out: its own watchdog judges.
  judge(
      [&](PingWatch& w) {
        // The clock moves 1 s and then 600 ms, so the first watchdog wakes with its own pulse 1.6
        // s old while the pending one is only 0.6 s old. The differing time tells it that the
        // pulse is no longer its own.
        advance(1s);
        *w.pending_ping_sent = clock_.now();
      },
      600ms);
  // The unit published after the pulse: alive, and the pulse is forgotten.
  std::shared_ptr<std::optional<Clock::TimePoint>> overtaken;
  judge(
      [&](PingWatch& w) {
        advance(100ms);
        tables.last_publish_at.insert("d1", clock_.now());
        // Keeps the shared time alive after judge has destroyed its watch, so the check below can
        // see that it was cleared.
        overtaken = w.pending_ping_sent;
      },
      1400ms);
  // Cancelled with its cycle before it woke.
  {
    PingWatch watch{"d1", "unit d1",
                    std::make_shared<std::optional<Clock::TimePoint>>(clock_.now()), devices};
    CancellationToken cycle;
    auto done = boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()),
                                      ping_watchdog_task(*sessions_, watch, cycle),
                                      boost::asio::use_future);
    // The future must become ready with the clock standing still, which shows that the cancel ends
    // the sleep. The later advance of 2 s passes the moment of judging, and the pulse is still
    // pending because a cancelled watchdog leaves it alone.
    cycle.cancel();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    advance(2s);
    EXPECT_TRUE(watch.pending_ping_sent->has_value());
  }
  EXPECT_FALSE(overtaken->has_value());
  EXPECT_EQ(connections().ping_failure_counts.get("d1"), 0u);
}

// Replaces the session hooks with scripted ones: the login check answers from a queue, two flags
// stand for the state of recovery, and a started recovery is only written down. A test must fill
// verdicts_ before it calls watch, because the check reads the front of the queue without testing
// for empty.
class CredentialWatcher : public SideTasks {
 protected:
  CredentialWatcher() {
    SessionHooks& hooks = sessions_->hooks();
    hooks.check_stored_login = [this](std::string) -> boost::asio::awaitable<AgentVerdict> {
      std::lock_guard lock(mutex_);
      ++checks_;
      AgentVerdict verdict = verdicts_.front();
      // The last verdict stays in the queue and is repeated, so {A, B} answers A, B, B and so on.
      if (verdicts_.size() > 1) verdicts_.pop_front();
      co_return verdict;
    };
    hooks.recovery_running = [this](const std::string&) { return running_.load(); };
    hooks.recovery_blocked = [this](const std::string&) { return blocked_.load(); };
    hooks.start_background_recovery = [this](const records::Device& device) {
      std::lock_guard lock(mutex_);
      recoveries_.push_back(device.username.value_or("") + ":" + device.password.value_or(""));
    };
  }
  // Gives no value when the cycle ended before a verdict was reached. The default token is never
  // cancelled.
  std::optional<AgentVerdict> watch(CancellationToken cycle = {}) {
    return run_on_clock(credential_change_watcher(*sessions_, "127.0.0.13", std::string("tech"),
                                                  std::string("tech-pw"), cycle),
                        250ms);
  }
  static AgentVerdict invalid(const std::string& code) {
    return AgentVerdict{AgentVerdict::Kind::invalid, code, "Sign in again", 0};
  }

  // Guards verdicts_ and recoveries_ inside the hooks. The tests touch both without the lock, so
  // they may do so only while no watcher is running.
  std::mutex mutex_;
  std::deque<AgentVerdict> verdicts_;
  std::atomic<int> checks_{0};
  std::vector<std::string> recoveries_;
  std::atomic<bool> running_{false};
  std::atomic<bool> blocked_{false};
};

TEST_F(CredentialWatcher, RecoveryGetsFifteenSecondsBeforeTheVerdict) {
  // Still running after 15 s: recovering, after one check.
  verdicts_ = {invalid("CREDENTIAL_CHANGED")};
  // Set by hand because the start hook does not set it. It stays true here, so the watcher uses up
  // its whole 15 s.
  running_ = true;
  const Clock::TimePoint started = clock_.now();
  auto verdict = watch();
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->kind, AgentVerdict::Kind::recovering);
  EXPECT_GE(clock_.now() - started, 15s);
  EXPECT_LT(clock_.now() - started, 15s + 500ms);
  EXPECT_EQ(checks_, 1);
  EXPECT_EQ(recoveries_, std::vector<std::string>{"tech:tech-pw"});

  // The recovery succeeds meanwhile: the second check is the verdict.
  verdicts_ = {invalid("SESSION_EXPIRED"), AgentVerdict{}};
  // Must be reset before the thread starts: the count of 1 left from the first half would make the
  // finisher end the recovery before the new check had run.
  checks_ = 0;
  std::jthread finisher([this] {
    (void)eventually([&] { return checks_ > 0; });
    running_ = false;
  });
  verdict = watch();
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->kind, AgentVerdict::Kind::valid);
  EXPECT_EQ(checks_, 2);
}

// Each case sets traps for a watcher that waits or asks again: recovery is marked as running, so a
// wait would move the clock, and a valid verdict is queued second, so another check would change
// the result.
TEST_F(CredentialWatcher, ABlockedRecoveryOrAnotherCodeGivesTheFirstVerdictAtOnce) {
  struct Case {
    AgentVerdict first;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {invalid("DEVICE_EXPIRED"), true},
      {invalid("UNAUTHORIZED"), false},
      {AgentVerdict{AgentVerdict::Kind::rate_limited, "", "", 30}, false}};
  for (const Case& c : cases) {
    verdicts_ = {c.first, AgentVerdict{}};
    checks_ = 0;
    blocked_ = c.blocked;
    running_ = true;
    const Clock::TimePoint started = clock_.now();
    const auto verdict = watch();
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->kind, c.first.kind) << c.first.code;
    EXPECT_EQ(verdict->code, c.first.code);
    EXPECT_EQ(checks_, 1);
    EXPECT_EQ(clock_.now(), started);
  }
  EXPECT_TRUE(recoveries_.empty());
}

TEST_F(CredentialWatcher, ACycleThatEndedDuringTheWaitGetsNoVerdict) {
  verdicts_ = {invalid("NO_CREDENTIALS")};
  running_ = true;
  CancellationToken cycle;
  // Cancels only once something sleeps on the clock, which places the end of the cycle inside the
  // wait for recovery. By then the recovery has been started, so it is still counted below.
  std::jthread ender([&] {
    (void)eventually([&] { return clock_.sleeper_count() > 0; });
    cycle.cancel();
  });
  EXPECT_FALSE(watch(cycle));
  EXPECT_EQ(recoveries_.size(), 1u);
}

}  // namespace
}  // namespace corvane::sessions::testing
