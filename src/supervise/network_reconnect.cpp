/*
 * Both entry points, the monitor's request and the window-focus check, end in trigger_reconnect,
 * which either leaves a scope in queued_ or sets running_ and spawns run_network_reconnect. That
 * coroutine calls the handler and repeats as long as it finds a queued scope. running_ and queued_
 * change only under state_mutex_, and no mutex is held while a sweep or a pause is awaited.
 */
#include "supervise/network_reconnect.hpp"

#include "core/console_lines.hpp"
#include "core/logging.hpp"

namespace corvane::supervise {

std::string_view scope_name(ReconnectScope scope) {
  return scope == ReconnectScope::all ? "All" : "StaleOnly";
}

ReconnectScope scope_of_reason(std::string_view reason) {
  return reason == "netdev:forced_sweep" || reason == "window:focused" ? ReconnectScope::stale_only
                                                                       : ReconnectScope::all;
}

NetworkReconnect::NetworkReconnect(Clock& clock, boost::asio::any_io_executor executor)
    : clock_(clock), executor_(std::move(executor)) {}

// Runs hold a plain pointer to this object, so they are aborted before its members go.
NetworkReconnect::~NetworkReconnect() { tasks_.abort_all(); }

void NetworkReconnect::set_handler(NetworkReconnectHandler handler) {
  std::lock_guard lock(handler_mutex_);
  if (!handler_) handler_ = std::move(handler);
}

// Answers a copy, so the caller can use the handler without holding the lock.
std::optional<NetworkReconnectHandler> NetworkReconnect::handler() const {
  std::lock_guard lock(handler_mutex_);
  return handler_;
}

bool NetworkReconnect::running() const {
  std::lock_guard lock(state_mutex_);
  return running_;
}

// Before the first use the stored time is 120 s in the past. steady_clock time points
// are plain counts, so this holds even right after boot.
Clock::TimePoint NetworkReconnect::last_trigger_locked() {
  if (!last_trigger_) last_trigger_ = clock_.now() - k_trigger_head_start;
  return *last_trigger_;
}

// If nothing was accepted before, the first call stores a time 120 s back and answers 120 s; a
// caller waiting for 600 s gets there 480 s later.
Clock::Duration NetworkReconnect::since_last_trigger() {
  std::lock_guard lock(trigger_mutex_);
  const auto last = last_trigger_locked();
  const auto now = clock_.now();
  return now > last ? now - last : Clock::Duration::zero();
}

void NetworkReconnect::request_network_reconnect(const NetworkReconnectHandler& handler,
                                                 std::string reason) {
  // Only the forced sweep asks for StaleOnly here; the focus check passes its own scope.
  const ReconnectScope scope =
      reason == "netdev:forced_sweep" ? ReconnectScope::stale_only : ReconnectScope::all;
  trigger_reconnect(handler, std::move(reason), scope);
}

// A queued request leaves only its scope behind: the active run keeps its own handler and reason,
// and the time of the last trigger doesn't move.
void NetworkReconnect::trigger_reconnect(const NetworkReconnectHandler& handler, std::string reason,
                                         ReconnectScope scope) {
  {
    std::lock_guard state(state_mutex_);
    if (running_) {
      const bool both_stale =
          queued_ == ReconnectScope::stale_only && scope == ReconnectScope::stale_only;
      // The wider scope wins: stale_only followed by all gives all, and a later stale_only doesn't
      // narrow it again.
      queued_ = !queued_ ? scope : (both_stale ? ReconnectScope::stale_only : ReconnectScope::all);
      say("[NETWORK_MONITOR] Reconnect already running; queued {} with scope {}", reason,
          scope_name(scope));
      return;
    }
    // Set before the coroutine is spawned, so a request arriving before the run has started is
    // queued instead of starting a second one.
    running_ = true;
    std::lock_guard trigger(trigger_mutex_);
    last_trigger_ = clock_.now();
  }
  log::info(log::target::network_monitor, "Reconnect triggered by {} with scope {}", reason,
            scope_name(scope));
  // Mutable because the captured handler and reason are moved into the coroutine's parameters,
  // which keep them alive in its frame.
  tasks_.spawn(executor_, [this, handler, reason = std::move(reason), scope]() mutable {
    return run_network_reconnect(std::move(handler), std::move(reason), scope);
  });
}

boost::asio::awaitable<void> NetworkReconnect::run_network_reconnect(
    NetworkReconnectHandler handler, std::string reason, ReconnectScope scope) {
  // A run that ends early (aborted at shutdown, or a failing sweep) must not leave the
  // state running, or no request would ever be accepted again.
  struct Idle {
    NetworkReconnect* self;
    // Set on a normal end, where running_ was already cleared under the lock. A new run may have
    // started since, and the destructor must not wipe its state.
    bool done = false;
    ~Idle() {
      if (done) return;
      std::lock_guard state(self->state_mutex_);
      self->running_ = false;
      self->queued_.reset();
    }
  } idle{this};
  co_await clock_.sleep_for(k_start_delay);
  for (;;) {
    co_await handler(scope);
    std::optional<ReconnectScope> next;
    {
      std::lock_guard state(state_mutex_);
      // Taking the queued scope and clearing running_ happen under one lock; otherwise a request
      // could be queued in between with no run left to pick it up.
      next = std::exchange(queued_, std::nullopt);
      if (!next) running_ = false;
    }
    if (!next) {
      idle.done = true;
      log::info(log::target::network_monitor, "Reconnect finished for trigger {}", reason);
      co_return;
    }
    say("[NETWORK_MONITOR] Running queued reconnect after {} with scope {}", reason,
        scope_name(*next));
    scope = *next;
    // queued_ is already empty here, so a request during this pause leads to yet another follow-up
    // run.
    co_await clock_.sleep_for(k_follow_up_pause);
  }
}

void NetworkReconnect::on_window_focused() {
  {
    std::lock_guard lock(focus_mutex_);
    const auto now = clock_.now();
    // The first focus only starts the 30 s period: its age is zero, so it returns below. A focus
    // 29 s later is ignored too, and one at 30 s runs the check and starts the next period.
    if (!last_focus_check_) last_focus_check_ = now;
    const auto age = now > *last_focus_check_ ? now - *last_focus_check_ : Clock::Duration::zero();
    if (std::chrono::duration_cast<std::chrono::seconds>(age) < k_focus_interval) return;
    last_focus_check_ = now;
  }
  if (auto slot = handler()) trigger_reconnect(*slot, "window:focused", ReconnectScope::stale_only);
}

}  // namespace corvane::supervise
