// The batch loop's cadence and size budget, and the watchdog with the restart
// supervision, on the manual clock.

#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace corvane::sessions::testing {
namespace {

// Emits of `device_data_batch` block while set: a batch loop stuck inside its tick.
class GatedEvents final : public host::Events {
 public:
  explicit GatedEvents(RecordingEvents& inner) : inner_(inner) {}
  // Other events pass even while the gate is closed. The watchdog's stall report has to get out
  // while the data batch is held, or the stall tests would wait for it in vain.
  Status emit(std::string_view event, host::Value payload) override {
    if (event == "device_data_batch") {
      std::unique_lock lock(mutex_);
      // The wait blocks the calling thread and does not suspend a coroutine, so the batch loop
      // cannot notice a cancellation until the gate opens. The count tells a test that the loop
      // has really arrived here.
      if (closed_) {
        ++waiting_;
        open_.wait(lock, [&] { return !closed_; });
        --waiting_;
      }
    }
    // The lock's scope has ended by now, so the recording happens outside it and close(), open()
    // and waiting() are not held up by the inner emit. A held batch is recorded only after the
    // gate opens.
    return inner_.emit(event, std::move(payload));
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    // The flag was changed under the lock, so a waiter cannot miss it between its check and its
    // sleep. All waiters are woken, and each checks the flag again.
    open_.notify_all();
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  RecordingEvents& inner_;
  std::mutex mutex_;
  std::condition_variable open_;
  bool closed_ = false;
  int waiting_ = 0;
};

// The tests drive a batch worker of their own, apart from the fixture's sessions, but on the same
// connections, clock and runtime. Its events go through the gate to the fixture's recorder.
class BatchingTest : public SessionsFixture {
 protected:
  explicit BatchingTest(BatchTimings timings = {})
      : worker_(connections(), gate_, clock_, runtime_.executor(), timings) {}
  // The order matters. An open gate lets a stuck tick end, without which the stop could wait for
  // good. The supervisor goes before the loop so that it cannot start another generation
  // afterwards. The last wait lets sleeping tasks leave the clock before the worker they belong to
  // is destroyed.
  ~BatchingTest() override {
    gate_.open();
    run([this]() -> boost::asio::awaitable<bool> {
      co_await worker_.stop_supervisor();
      co_await worker_.stop_batch_worker();
      co_return true;
    }());
    EXPECT_TRUE(eventually([&] { return clock_.sleeper_count() == 0; }));
  }

  void start() {
    // The captured this lives in the lambda object and not in the coroutine's frame. It works
    // because run() blocks until the coroutine is done, while the temporary lambda still exists.
    // Handing the same coroutine to something that returns earlier would leave it with a dangling
    // capture.
    run([this]() -> boost::asio::awaitable<bool> {
      co_await worker_.start_mqtt_batching();
      co_return true;
    }());
    ASSERT_TRUE(settled());
  }
  // The loop, its watchdog and the supervisor all asleep again.
  bool settled() {
    // Exactly three sleepers are expected, so this does not hold while a loop is stuck in its emit
    // or after the worker was stopped.
    return eventually([&] { return clock_.sleeper_count() == 3; });
  }
  // The tests count on one pass of the loop per call: 501 waiting updates take two calls. Waiting
  // for the sleepers afterwards keeps the next step from moving the clock under a task that is
  // still at work.
  void tick() {
    clock_.advance(250ms);
    // A failed assertion in a helper like this one ends the helper, not the test that called it.
    ASSERT_TRUE(settled());
  }
  // Moves the clock on in small steps until `done` holds; false after `limit`.
  bool advance_until(const std::function<bool()>& done, Clock::Duration limit = 90s) {
    // The limit is counted on the manual clock: 90 s are 1800 steps of 50 ms, with at least 1 ms
    // of real time for each. It does not wait for settled(), because a stuck loop is not asleep.
    // The check after the loop catches a condition met by the last step.
    for (Clock::Duration passed{}; passed < limit; passed += 50ms) {
      if (done()) return true;
      clock_.advance(50ms);
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }

  // The topic is watched before its value arrives. The false is the retained flag, as the snapshot
  // test shows by passing true and reading it back from the update.
  void watch_and_store(const std::string& device, const std::string& topic, std::string payload) {
    connections().active_topics.insert({device, topic});
    ASSERT_TRUE(values().store_received_value({device, topic}, std::move(payload), false));
  }
  // Batches whose emit failed are included, because the recorder stores an event before it returns
  // the error.
  std::vector<json> batches() { return events_.named("device_data_batch"); }

  GatedEvents gate_{events_};
  BatchWorker worker_;
};

TEST_F(BatchingTest, AtMostFiveHundredUpdatesATickGroupedPerUnit) {
  start();
  tick();
  EXPECT_TRUE(batches().empty());  // nothing pending: no event
  // A tick with nothing to send still counts as completed. The watchdog depends on this, since a
  // quiet loop would otherwise look like a stalled one.
  EXPECT_NE(worker_.last_complete_secs(), 0u);

  report_connected("d1");
  report_connected("d2");
  // These 500 updates fill the first tick exactly, so the one for d2 has to wait for the second.
  // Had the limit been higher, both units would have shared one event.
  for (int i = 0; i < 500; ++i) watch_and_store("d1", "sts/i/t" + std::to_string(i), "1");
  watch_and_store("d2", "sts/i/last", "2");
  tick();
  tick();
  const auto sent = batches();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["critical"], json::array());
  ASSERT_EQ(sent[0]["batches"].size(), 1u);
  EXPECT_EQ(sent[0]["batches"][0]["deviceId"], "d1");
  EXPECT_EQ(sent[0]["batches"][0]["updates"].size(), 500u);
  EXPECT_EQ(sent[1]["batches"][0]["deviceId"], "d2");
  EXPECT_EQ(sent[1]["batches"][0]["updates"][0]["payload"], "2");
  EXPECT_EQ(values().counters().emitted_batches.load(), 2u);
  // Parsing sorts the keys of an object, so the order in which they were written can be seen only
  // in the raw text. The checks pin the start and the end and leave the fields in between open.
  const std::string text = events_.all().back().payload.get<std::string>();
  EXPECT_TRUE(
      text.starts_with(R"({"batches":[{"deviceId":"d2","updates":[{"live":true,"payload":"2",)"));
  EXPECT_TRUE(text.ends_with(R"("source":"mqtt","topic":"sts/i/last"}]}],"critical":[]})"));
  // The byte counter is the sum of both payload lengths. Index 0 is the first batch, which also
  // shows that the empty tick before it emitted nothing.
  EXPECT_EQ(values().counters().emitted_bytes.load(),
            events_.all()[0].payload.get<std::string>().size() + text.size());

  // Two units in one tick: two groups, in either order.
  watch_and_store("d1", "sts/i/t0", "3");
  watch_and_store("d2", "sts/i/last", "4");
  tick();
  EXPECT_EQ(batches().back()["batches"].size(), 2u);
}

// The unit is deliberately not reported as connected. Its update leaves the queue without being
// sent, and the topic is gone from the watched ones after at most 41 ticks, a little over 10 s on
// the clock.
TEST_F(BatchingTest, UpdatesOfUnitsNotReportedConnectedAreDroppedAndStopBeingWatched) {
  start();
  watch_and_store("d2", "sts/i/temp", "1");
  tick();
  EXPECT_TRUE(batches().empty());
  EXPECT_EQ(values().pending().size(), 0u);
  for (int i = 0; i < 40; ++i) tick();
  EXPECT_FALSE(connections().active_topics.contains({"d2", "sts/i/temp"}));
}

TEST_F(BatchingTest, ALargeUpdateGoesAloneAndTheOneBehindItLeadsTheNextTick) {
  start();
  report_connected("d1");
  // One update of 600,000 bytes goes out in a tick, but two do not fit together.
  watch_and_store("d1", "sts/i/big1", std::string(600'000, 'a'));
  watch_and_store("d1", "sts/i/big2", std::string(600'000, 'b'));
  watch_and_store("d1", "sts/i/small", "s");
  for (int i = 0; i < 3; ++i) tick();
  const auto sent = batches();
  ASSERT_EQ(sent.size(), 3u);
  // Past the budget nothing more fits, however small; the first deferral leads the
  // next tick, the later ones keep their order behind it.
  const char* order[] = {"sts/i/big1", "sts/i/big2", "sts/i/small"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(sent[i]["batches"][0]["updates"].size(), 1u);
    EXPECT_EQ(sent[i]["batches"][0]["updates"][0]["topic"], order[i]);
  }
  // The first tick puts back big2 and small, the second puts back small, and the third has nothing
  // left to defer: 2 + 1 + 0 = 3.
  EXPECT_EQ(values().counters().delivery_deferrals.load(), 3u);
}

TEST_F(BatchingTest, ASnapshotOvertakenByANewerValueGoesOutAsThatValue) {
  start();
  report_connected("d1");
  ASSERT_TRUE(values().store_received_value({"d1", "ui/login"}, "old", false));
  connections().active_topics.insert({"d1", "ui/login"});
  // The snapshot is queued while the stored value is still "old" at revision 1. The next store
  // makes it revision 2 before the tick runs, so the tick must send the current value with the
  // source and flags of that newer message.
  values().requeue_topic_snapshot({"d1", "ui/login"});
  ASSERT_TRUE(values().store_received_value({"d1", "ui/login"}, "new", true));
  tick();
  // The element is copied out. A reference would point into the temporary vector that batches()
  // returns.
  const auto update = batches().at(0)["batches"][0]["updates"][0];
  EXPECT_EQ(update["payload"], "new");
  EXPECT_EQ(update["revision"], 2);
  EXPECT_EQ(update["source"], "mqtt");
  EXPECT_EQ(update["live"], true);
  EXPECT_EQ(update["retain"], true);
}

TEST_F(BatchingTest, AFailedEmitPutsTheBatchBack) {
  start();
  report_connected("d1");
  watch_and_store("d1", "sts/i/temp", "1");
  // The recorder now reports an error for its emits. The tick has to count the failure and queue
  // the update again, because it is not stored a second time.
  events_.set_failing(true);
  tick();
  EXPECT_EQ(values().counters().emit_failures.load(), 1u);
  EXPECT_EQ(values().counters().queue_pressure.load(), 1u);
  events_.set_failing(false);
  tick();
  EXPECT_EQ(batches().size(), 2u);  // the failed one was recorded too
  // Only the successful emit is counted here, although the recorder holds two.
  EXPECT_EQ(values().counters().emitted_batches.load(), 1u);
}

// A tick stuck in its emit: the watchdog sees no completed tick for 6 s or more.
class StallTest : public BatchingTest {
 protected:
  // The gate closes before the value is stored, or the running loop could send it freely. The
  // number of stalls is taken beforehand, so that later calls wait for a new report and do not
  // accept an old one. Opening the gate at the end lets the stuck tick finish, so that the loop
  // can be stopped and replaced.
  void stall_once(int pending_value) {
    gate_.close();
    watch_and_store("d1", "sts/i/temp", std::to_string(pending_value));
    const std::size_t stalls = events_.named("mqtt_batch_stalled").size();
    ASSERT_TRUE(advance_until([&] { return gate_.waiting() == 1; }));
    ASSERT_TRUE(advance_until([&] { return events_.named("mqtt_batch_stalled").size() > stalls; }));
    gate_.open();
  }
};

TEST_F(StallTest, TheWatchdogStopsAStalledLoopAndTheSupervisorStartsTheNextGeneration) {
  report_connected("d1");
  start();
  ::testing::internal::CaptureStdout();
  stall_once(1);
  ASSERT_TRUE(advance_until([&] { return !events_.named("mqtt_batch_restarted").empty(); }));
  const std::string out = ::testing::internal::GetCapturedStdout();

  const auto stalled = events_.named("mqtt_batch_stalled").at(0);
  EXPECT_EQ(stalled["generation"], 1);
  // The lower bound leaves room for the clock moving on in 50 ms steps without waiting for the
  // watchdog to look.
  EXPECT_GE(stalled["stalledSeconds"].get<int>(), 6);
  for (const auto& sent : events_.all()) {
    if (sent.name != "mqtt_batch_stalled") continue;
    EXPECT_TRUE(
        sent.payload.get<std::string>().starts_with(R"({"generation":1,"stalledSeconds":)"));
  }
  // The whole event is compared, so an added or missing field fails too. The first restart waits
  // 150 ms and raises the generation from 1 to 2, and the worker ids follow that number.
  const auto restarted = events_.named("mqtt_batch_restarted").at(0);
  EXPECT_EQ(restarted, json::parse(R"({"attempt":1,"backoffMs":150,"newGeneration":2,
      "newWorkerId":"mqtt_batch_gen_2","previousGeneration":1,"previousWorkerId":"mqtt_batch_gen_1"})"));
  EXPECT_NE(out.find("[BATCH][WATCHDOG] Batch loop stalled: last complete "), std::string::npos);
  EXPECT_NE(out.find("(generation=1, token_cancelled=false)"), std::string::npos);
  EXPECT_NE(
      out.find("[MQTT_BATCH] Auto-restarting stalled batch worker (attempt 1/3, last restart 0s "
               "ago, current_generation=1)"),
      std::string::npos);
  EXPECT_NE(out.find("[MQTT_BATCH] Restart complete (previous_generation=1, new_generation=2, "
                     "previous_worker_id=mqtt_batch_gen_1, new_worker_id=mqtt_batch_gen_2)"),
            std::string::npos);
  // The new generation delivers.
  watch_and_store("d1", "sts/i/temp", "2");
  // The batch held at the gate was recorded when it opened, so the second one has to come after
  // it.
  ASSERT_TRUE(advance_until([&] { return batches().size() >= 2; }));
}

TEST_F(StallTest, AFourthStallWithinAMinuteCoolsDownBeforeTheNextStart) {
  report_connected("d1");
  start();
  // Each round waits for its own restart, so that the next stall hits a fresh generation.
  for (int stall = 1; stall <= 3; ++stall) {
    stall_once(stall);
    ASSERT_TRUE(advance_until([&] {
      return events_.named("mqtt_batch_restarted").size() == static_cast<std::size_t>(stall);
    }));
  }
  std::vector<int> backoffs;
  for (const auto& r : events_.named("mqtt_batch_restarted")) backoffs.push_back(r["backoffMs"]);
  // The wait grows with the number of restarts in the window: 150 ms, 1 s, then 1.5 s.
  EXPECT_EQ(backoffs, (std::vector<int>{150, 1000, 1500}));

  stall_once(4);
  ASSERT_TRUE(advance_until([&] { return !events_.named("mqtt_batch_rate_limited").empty(); }));
  EXPECT_EQ(events_.named("mqtt_batch_rate_limited")[0],
            json::parse(R"({"cooldownSecs":30,"message":"Batch worker restarted 3 times in 60s. )"
                        R"(Cooling down for 30s before retrying.","restarts":3,"windowSecs":60})"));
  // The worker has no id while it cools down. This wait passes in real time with the manual clock
  // standing still, so the moment taken next does not include extra clock time.
  ASSERT_TRUE(eventually([&] { return !worker_.worker_id(); }));
  const auto stopped_at = clock_.now();
  // The first start was generation 1, the three restarts made 2 to 4, and the start after the
  // cooldown is therefore 5.
  ASSERT_TRUE(advance_until([&] { return worker_.worker_id() == "mqtt_batch_gen_5"; }));
  EXPECT_GE(clock_.now() - stopped_at, 30s);
  EXPECT_EQ(events_.named("mqtt_batch_restarted").size(), 3u);  // the cooldown start is silent
}

// A restarted generation may meet its first pending update in its very first tick.
TEST_F(StallTest, ALoopCaughtInItsFirstTickIsStoppedToo) {
  report_connected("d1");
  // The gate is closed and the value queued before there is a loop, so that its first tick already
  // has something to send and gets stuck.
  gate_.close();
  watch_and_store("d1", "sts/i/temp", "1");
  run([this]() -> boost::asio::awaitable<bool> {
    co_await worker_.start_mqtt_batching();
    co_return true;
  }());
  ASSERT_TRUE(advance_until([&] { return gate_.waiting() == 1; }));
  // Zero stands for no completed tick. The watchdog must still report the stall, so it cannot rely
  // on a last completion being there.
  EXPECT_EQ(worker_.last_complete_secs(), 0u);
  ASSERT_TRUE(advance_until([&] { return !events_.named("mqtt_batch_stalled").empty(); }, 20s));
  gate_.open();
  EXPECT_GE(events_.named("mqtt_batch_stalled").at(0)["stalledSeconds"].get<int>(), 6);
  ASSERT_TRUE(advance_until([&] { return !events_.named("mqtt_batch_restarted").empty(); }));
}

TEST_F(StallTest, NoStallIsReportedWhileNoTopicIsWatched) {
  report_connected("d1");
  start();
  gate_.close();
  watch_and_store("d1", "sts/i/temp", "1");
  ASSERT_TRUE(advance_until([&] { return gate_.waiting() == 1; }));
  // The topics are cleared only once the loop is stuck. The tick then stays held for 20 s, far
  // beyond the 6 s limit, and no stall may be reported. The fixture's destructor opens the gate.
  connections().active_topics.clear();
  EXPECT_FALSE(advance_until([&] { return !events_.named("mqtt_batch_stalled").empty(); }, 20s));
}

// A watchdog that looks every second, on a clock moved a quarter second at a time with
// every task asleep between steps: the stall it sees is the one the clock shows.
class StallLimitTest : public BatchingTest {
 protected:
  // It is static because it supplies an argument for the base constructor, which runs before this
  // class's object is ready for use.
  static BatchTimings every_second() {
    BatchTimings timings;
    timings.watchdog_tick = 1s;
    return timings;
  }
  StallLimitTest() : BatchingTest(every_second()) {}
};

TEST_F(StallLimitTest, AStallIsReportedAtExactlyTheLimitAndNotASecondBefore) {
  report_connected("d1");
  start();
  // One completed tick gives the stall a starting point other than zero.
  tick();
  gate_.close();
  watch_and_store("d1", "sts/i/temp", "1");
  // The clock is moved directly because tick() waits for three sleepers. With the loop held at the
  // gate, only the watchdog and the supervisor are asleep.
  clock_.advance(250ms);
  ASSERT_TRUE(eventually([&] { return gate_.waiting() == 1 && clock_.sleeper_count() == 2; }));
  const std::uint64_t complete = worker_.last_complete_secs();
  ASSERT_NE(complete, 0u);

  // Both sides are cut to whole seconds: a tick completed at 10.25 s counts as 10, so the
  // difference is still 5 at 15.75 s and becomes 6 at 16.0 s.
  auto stalled_for = [&] {
    return static_cast<std::uint64_t>(clock_.epoch_millis()) / 1000 - complete;
  };
  auto reported = [&] { return !events_.named("mqtt_batch_stalled").empty(); };
  // The bound of ten seconds ends the loop if no report comes, and the check after it then fails.
  while (!reported() && stalled_for() < 10) {
    clock_.advance(250ms);
    // A further step is taken only when both tasks sleep again or the report is there. The clock
    // cannot run ahead of the watchdog, which is what makes the exact comparison with 6 below
    // possible.
    ASSERT_TRUE(eventually([&] { return reported() || clock_.sleeper_count() == 2; }));
  }
  gate_.open();
  ASSERT_TRUE(reported());
  EXPECT_EQ(stalled_for(), 6u);
  EXPECT_EQ(events_.named("mqtt_batch_stalled").at(0)["stalledSeconds"], 6);
}

TEST_F(BatchingTest, AStartWhileALoopIsHeldDoesNothingAndAStopWithNothingRunningReturns) {
  start();
  // A second start must leave the running loop alone, which shows in the unchanged generation and
  // worker id.
  run([this]() -> boost::asio::awaitable<bool> {
    co_await worker_.start_batch_worker();
    co_return true;
  }());
  EXPECT_EQ(worker_.generation(), 1u);
  EXPECT_EQ(worker_.worker_id(), "mqtt_batch_gen_1");
  // The first round stops the loop, and the second finds nothing to stop and must return instead
  // of waiting. Both leave no worker id and a last completion of zero.
  for (int i = 0; i < 2; ++i) {
    run([this]() -> boost::asio::awaitable<bool> {
      co_await worker_.stop_batch_worker();
      co_return true;
    }());
    EXPECT_FALSE(worker_.worker_id());
    EXPECT_EQ(worker_.last_complete_secs(), 0u);
  }
}

}  // namespace
}  // namespace corvane::sessions::testing
