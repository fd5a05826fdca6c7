/*
 * Drains pending updates on a timer, writes them as one batch and emits it to the windows, while
 * two more tasks guard that loop. Each tick records its start and completion in whole seconds; the
 * watchdog reads these and cancels the loop's token once progress stops. The supervisor finds that
 * cancelled token still in its slot and restarts loop and watchdog together, or cools down after
 * too many restarts. Task handles, token and worker id are guarded by `slots_mutex_`, which is not
 * held across a suspension; `batch_start_lock_` is, and keeps starts and stops from overlapping.
 */
#include "sessions/batch_worker.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/console_lines.hpp"
#include "core/interval.hpp"
#include "core/logging.hpp"
#include "host/value.hpp"
#include "sessions/stop_mqtt_client.hpp"

namespace corvane::sessions {
namespace {

// The clock may step backwards, and an unsigned difference would then wrap to a huge age: now 100
// and then 103 gives 0.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// Supervisor and watchdog events travel as JSON text, keys in ascending order.
void emit_text(host::Events& events, std::string_view name, const host::Value& object) {
  (void)events.emit(name, object.dump());
}

// A pop-out window is sent only the updates of the pairs it holds under its label; the
// other windows every update of the tick.
std::vector<DeviceUpdateGroup> pop_out_share(const DeviceConnections& connections,
                                             const std::vector<DeviceUpdateGroup>& groups,
                                             std::string_view label) {
  // Built once for all lookups, since a plain set of strings is searched by `std::string`, not by
  // a view.
  const std::string owner(label);
  std::vector<DeviceUpdateGroup> out;
  for (const auto& group : groups) {
    DeviceUpdateGroup own{group.device_id, {}};
    for (const auto& update : group.updates) {
      bool held = false;
      connections.topic_owners.read(
          {group.device_id, update.topic},
          [&](const std::set<std::string>& owners) { held = owners.contains(owner); });
      // Copied, not moved: the same groups serve the other windows and are queued again if
      // delivery fails.
      if (held) own.updates.push_back(update);
    }
    if (!own.updates.empty()) out.push_back(std::move(own));
  }
  return out;
}

}  // namespace

// Starts nothing by itself. The tasks spawned later capture `this`, so the worker must outlive
// them.
BatchWorker::BatchWorker(DeviceConnections& connections, host::Events& events, Clock& clock,
                         boost::asio::any_io_executor executor, BatchTimings timings)
    : connections_(connections),
      values_(connections.values),
      events_(events),
      clock_(clock),
      executor_(std::move(executor)),
      timings_(timings) {}

// Rounds down, so 1999 ms gives 1. A time before the epoch gives 0, which the stored times also
// use for "none yet".
std::uint64_t BatchWorker::now_secs() const {
  const auto ms = clock_.epoch_millis();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms) / 1000;
}

std::optional<std::string> BatchWorker::worker_id() const {
  std::lock_guard lock(slots_mutex_);
  return worker_id_;
}

// A valid handle is not enough: a loop that has ended stays in its slot until a stop takes it out.
bool BatchWorker::loop_running() const {
  std::lock_guard lock(slots_mutex_);
  return worker_slot_.valid() && !worker_slot_.is_finished();
}

bool BatchWorker::supervisor_running() const {
  std::lock_guard lock(slots_mutex_);
  return supervisor_slot_.valid() && !supervisor_slot_.is_finished();
}

// Calling this again is harmless: a worker still in its slot is kept, and a supervisor is spawned
// only when none is running.
boost::asio::awaitable<void> BatchWorker::start_mqtt_batching() {
  co_await start_batch_worker();
  std::lock_guard lock(slots_mutex_);
  if (!supervisor_slot_.valid() || supervisor_slot_.is_finished()) {
    supervisor_slot_ = spawn(executor_, [this] { return supervisor(); });
  }
}

// Returns early even when the loop in the slot has finished, so a stalled or ended worker must go
// through a stop before it can start again.
boost::asio::awaitable<void> BatchWorker::start_batch_worker() {
  auto start = co_await batch_start_lock_.lock();
  {
    std::lock_guard lock(slots_mutex_);
    if (worker_slot_.valid()) co_return;
  }
  CancellationToken token;
  // `fetch_add` returns the old value, hence the added one: a counter at 4 gives generation 5 and
  // the id "mqtt_batch_gen_5".
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  {
    std::lock_guard lock(slots_mutex_);
    token_slot_ = token;
    worker_id_ = fmt::format("mqtt_batch_gen_{}", generation);
  }
  // Cleared before the new watchdog runs, or it would measure the stall from the previous loop's
  // times and cancel the new loop at once.
  last_start_ = 0;
  last_complete_ = 0;
  auto watchdog_task =
      spawn(executor_, [this, token, generation] { return watchdog(token, generation); });
  {
    std::lock_guard lock(slots_mutex_);
    watchdog_slot_ = std::move(watchdog_task);
  }
  auto loop_task = spawn(executor_, [this, token] { return batch_loop(token); });
  std::lock_guard lock(slots_mutex_);
  worker_slot_ = std::move(loop_task);
}

// Cancels first, then waits for the loop and after it the watchdog. The start lock is held
// throughout, so the closing `stop_locked` finds the slots empty and only clears the id and the
// times.
boost::asio::awaitable<void> BatchWorker::stop_batch_worker() {
  auto start = co_await batch_start_lock_.lock();
  std::optional<CancellationToken> token;
  Task<void> loop;
  Task<void> watchdog_task;
  {
    std::lock_guard lock(slots_mutex_);
    token = std::exchange(token_slot_, std::nullopt);
  }
  if (token) token->cancel();
  {
    std::lock_guard lock(slots_mutex_);
    loop = std::exchange(worker_slot_, Task<void>());
  }
  co_await stop_mqtt_client(clock_, "batch worker", std::move(loop));
  {
    std::lock_guard lock(slots_mutex_);
    watchdog_task = std::exchange(watchdog_slot_, Task<void>());
  }
  co_await stop_mqtt_client(clock_, "batch watchdog", std::move(watchdog_task));
  co_await stop_locked();
}

// The caller must already hold `batch_start_lock_`. Unlike `stop_batch_worker`, this aborts the
// tasks as well as cancelling their token.
boost::asio::awaitable<void> BatchWorker::stop_locked() {
  std::optional<CancellationToken> token;
  Task<void> loop;
  Task<void> watchdog_task;
  {
    std::lock_guard lock(slots_mutex_);
    token = std::exchange(token_slot_, std::nullopt);
    loop = std::exchange(worker_slot_, Task<void>());
    watchdog_task = std::exchange(watchdog_slot_, Task<void>());
  }
  if (token) token->cancel();
  if (loop.valid()) {
    loop.abort();
    co_await stop_mqtt_client(clock_, "batch worker", std::move(loop));
  }
  if (watchdog_task.valid()) {
    watchdog_task.abort();
    co_await stop_mqtt_client(clock_, "batch watchdog", std::move(watchdog_task));
  }
  {
    std::lock_guard lock(slots_mutex_);
    worker_id_.reset();
  }
  last_start_ = 0;
  last_complete_ = 0;
}

// Ends only the restart loop; worker and watchdog keep running. The handle is moved out under the
// lock, so a second call finds nothing to stop.
boost::asio::awaitable<void> BatchWorker::stop_supervisor() {
  Task<void> supervisor_task;
  {
    std::lock_guard lock(slots_mutex_);
    supervisor_task = std::exchange(supervisor_slot_, Task<void>());
  }
  if (!supervisor_task.valid()) co_return;
  supervisor_task.abort();
  co_await stop_mqtt_client(clock_, "batch restart loop", std::move(supervisor_task));
}

// Ticks count from 1, so upkeep in `run_tick` first happens after a full period: with a period of
// 20, on ticks 20 and 40. The period must not be zero, as it is a divisor.
boost::asio::awaitable<void> BatchWorker::batch_loop(CancellationToken token) {
  IntervalTimer interval(clock_, timings_.tick);
  std::uint32_t tick = 0;
  while (co_await token.run_until_cancelled(interval.tick())) {
    ++tick;
    if (!run_tick(tick, now_secs(), token)) co_return;
  }
}

// Returns false only when the token was cancelled while updates were being written, which ends the
// loop. The start is stored before any work, so that a tick that hangs can be timed.
bool BatchWorker::run_tick(std::uint32_t tick, std::uint64_t started,
                           const CancellationToken& token) {
  last_start_ = started;
  auto taken = values_.pending().drain(timings_.updates_per_tick);
  if (tick % timings_.maintenance_every == 0) {
    const auto stale = connections_.active_topics.collect(
        [this](const TopicKey& key) { return !values_.is_reported_connected(key.device_id); });
    for (const TopicKey& key : stale) connections_.active_topics.erase(key);
    values_.prune_delivery_state();
  }
  // An idle tick counts as completed; otherwise a quiet spell would look like a stall.
  if (taken.empty()) {
    last_complete_ = started;
    return true;
  }
  auto groups = serialize_topic_update(values_, std::move(taken));
  if (!groups.empty()) {
    // These updates have already left the pending queue, so a cancelled loop must put them back or
    // they would be lost with it.
    if (token.is_cancelled()) {
      for (const auto& group : groups)
        values_.requeue_batch_updates(group.device_id, group.updates);
      return false;
    }
    emit_batch(groups);
  }
  // The clock is read again, so the tick's own duration is not counted as stall time. A failed
  // delivery gets here too: it is no stall, as its updates are queued again.
  last_complete_ = now_secs();
  return true;
}

// Delivery is all or nothing for the queue: one device id that cannot be written, or a failed
// emit, sends every group back.
void BatchWorker::emit_batch(const std::vector<DeviceUpdateGroup>& groups) {
  auto requeue_all = [&] {
    for (const auto& group : groups) values_.requeue_batch_updates(group.device_id, group.updates);
  };
  std::string error;
  auto text = device_data_batch_text(groups, &error);
  if (!text) {
    log::error(log::target::mqtt, "MQTT batch serialization failed: {}", error);
    requeue_all();
    return;
  }
  // Bytes are counted once per batch, from the whole text, however many windows receive it or only
  // a share of it.
  const std::size_t length = text->size();
  auto& counters = values_.counters();
  const std::string& whole = *text;
  const auto share = [&](std::string_view label) -> std::optional<host::Value> {
    if (!host::is_popout_label(label)) return host::Value(whole);
    const auto own = pop_out_share(connections_, groups, label);
    // An empty share gives the window no value at all, rather than a batch without groups.
    if (own.empty()) return std::nullopt;
    auto own_text = device_data_batch_text(own);
    if (!own_text) return std::nullopt;
    return host::Value(std::move(*own_text));
  };
  if (auto sent = events_.emit_shares("device_data_batch", share); !sent) {
    DeliveryCounters::bump(counters.emit_failures);
    log::error(log::target::mqtt, "MQTT batch delivery failed: {}", sent.error());
    requeue_all();
    return;
  }
  DeliveryCounters::bump(counters.emitted_batches);
  DeliveryCounters::bump(counters.emitted_bytes, length);
}

// Fires at most once, then ends; the next start spawns a new watchdog with its own token. With a
// limit of 30 s and a last completion at 100, it passes at 129 and cancels at 130.
boost::asio::awaitable<void> BatchWorker::watchdog(CancellationToken token,
                                                   std::uint64_t generation) {
  IntervalTimer interval(clock_, timings_.watchdog_tick);
  while (co_await token.run_until_cancelled(interval.tick())) {
    // Without active topics no stall is judged, however old the stored times are.
    if (connections_.active_topics.size() == 0) continue;
    // A loop caught in its very first tick has completed none: its stall counts from
    // the start of that tick, or it would never be stopped.
    const std::uint64_t complete = last_complete_.load();
    const std::uint64_t stuck_since = complete != 0 ? complete : last_start_.load();
    if (stuck_since == 0) continue;
    const std::uint64_t now = now_secs();
    const std::uint64_t stalled = since(now, stuck_since);
    if (stalled < timings_.stall_seconds) continue;
    const std::uint64_t start = last_start_.load();
    const std::uint64_t started = start != 0 && start <= now ? now - start : 0;
    say("[BATCH][WATCHDOG] Batch loop stalled: last complete {}s ago, last start {}s ago "
        "(generation={}, token_cancelled={})",
        stalled, started, generation, token.is_cancelled() ? "true" : "false");
    host::Value event = host::Value::object();
    event["generation"] = generation;
    event["stalledSeconds"] = stalled;
    emit_text(events_, "mqtt_batch_stalled", event);
    // The token stays in `token_slot_`, and that is the signal the supervisor waits for.
    token.cancel();
    co_return;
  }
}

// Never returns by itself; `stop_supervisor` aborts it.
boost::asio::awaitable<void> BatchWorker::supervisor() {
  IntervalTimer interval(clock_, timings_.supervisor_tick);
  for (;;) {
    co_await interval.tick();
    std::optional<CancellationToken> token;
    {
      std::lock_guard lock(slots_mutex_);
      token = token_slot_;
    }
    // Stops take the token out before cancelling it: only the watchdog's cancel is seen.
    if (!token || !token->is_cancelled()) continue;

    std::uint64_t now = now_secs();
    const std::uint64_t window = window_start_.load();
    // The window is fixed, not sliding: it opens at the first stall and the count restarts once it
    // has run out. With 300 s opened at 1000, a stall at 1299 still adds to the count and one at
    // 1300 opens a new window.
    if (window == 0 || since(now, window) >= timings_.restart_window_seconds) {
      window_start_ = now;
      restart_count_ = 0;
    }
    const std::uint32_t attempt = restart_count_.fetch_add(1) + 1;
    if (attempt <= timings_.restarts_per_window) {
      // Waits 150 ms before the first restart, 1000 ms before the second and 1500 ms from the
      // third on.
      const std::uint64_t backoff_ms =
          attempt < 2 ? 150 : std::min<std::uint32_t>(attempt, 3) * 500;
      const std::uint64_t last = last_restart_.load();
      say("[MQTT_BATCH] Auto-restarting stalled batch worker (attempt {}/{}, last restart {}s ago, "
          "current_generation={})",
          attempt, timings_.restarts_per_window, last == 0 ? 0 : since(now, last),
          generation_.load());
      last_restart_ = now;
      // Read before the stop, which clears the worker id.
      const std::uint64_t previous_generation = generation_.load();
      const std::string previous_id = worker_id().value_or("unknown");
      co_await stop_batch_worker();
      co_await clock_.sleep_for(std::chrono::milliseconds(backoff_ms));
      co_await start_batch_worker();
      const std::uint64_t new_generation = generation_.load();
      const std::string new_id = worker_id().value_or("unknown");
      say("[MQTT_BATCH] Restart complete (previous_generation={}, new_generation={}, "
          "previous_worker_id={}, new_worker_id={})",
          previous_generation, new_generation, previous_id, new_id);
      host::Value event = host::Value::object();
      event["attempt"] = attempt;
      event["backoffMs"] = backoff_ms;
      event["newGeneration"] = new_generation;
      event["newWorkerId"] = new_id;
      event["previousGeneration"] = previous_generation;
      event["previousWorkerId"] = previous_id;
      emit_text(events_, "mqtt_batch_restarted", event);
      continue;
    }
    // The current attempt was counted but is not carried out: with 5 allowed, the sixth is refused
    // and 5 are reported.
    const std::uint32_t restarts = attempt - 1;
    const std::uint64_t cooldown_secs =
        std::chrono::duration_cast<std::chrono::seconds>(timings_.cooldown).count();
    say("[MQTT_BATCH] Restart rate limit hit ({} restarts in {}s). Entering {}s cooldown...",
        restarts, timings_.restart_window_seconds, cooldown_secs);
    host::Value event = host::Value::object();
    event["cooldownSecs"] = cooldown_secs;
    event["message"] =
        fmt::format("Batch worker restarted {} times in {}s. Cooling down for {}s before retrying.",
                    restarts, timings_.restart_window_seconds, cooldown_secs);
    event["restarts"] = restarts;
    event["windowSecs"] = timings_.restart_window_seconds;
    emit_text(events_, "mqtt_batch_rate_limited", event);
    {
      // The lock is released before the cooldown begins: `start_batch_worker` takes the same lock,
      // so holding it until then would block the restart.
      auto start = co_await batch_start_lock_.lock();
      co_await stop_locked();
    }
    co_await clock_.sleep_for(timings_.cooldown);
    // Zero makes the next stall open a new window with a full allowance of restarts.
    window_start_ = 0;
    restart_count_ = 0;
    say("[MQTT_BATCH] Cooldown complete, restarting batch worker");
    co_await start_batch_worker();
  }
}

}  // namespace corvane::sessions
