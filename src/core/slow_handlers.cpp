/*
 * Wraps an executor so that each function it runs is timed on the thread that runs it.
 * `WatchedExecutor::execute` packs the function into a lambda that builds a `HandlerRun` around
 * the call; its constructor and destructor read the clock, and the destructor logs. Runs nested on
 * one thread share two thread_local variables, through which an inner run tells the outer ones
 * that a warning was already given.
 */
#include "core/slow_handlers.hpp"

#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "core/logging.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;

// Names live as long as the process: an executor only points at its name.
const std::string* interned(std::string_view name) {
  // A std::set does not move its elements, so an address handed out stays good while other threads
  // add names. Equal texts get the same address.
  static std::mutex mutex;
  static std::set<std::string, std::less<>> names;
  std::lock_guard lock(mutex);
  auto it = names.find(name);
  if (it == names.end()) it = names.emplace(name).first;
  return &*it;
}

// The handler runs under way on this thread, one inside the other, and whether one of
// them was logged as slow.
thread_local int runs_under_way = 0;
thread_local bool slow_run_logged = false;

// One run of a handler. The innermost slow run of a thread's nested runs is logged.
class HandlerRun {
 public:
  HandlerRun(const std::string& name, Clock& clock)
      : name_(name), clock_(clock), started_(clock.now()) {
    ++runs_under_way;
  }
  HandlerRun(const HandlerRun&) = delete;
  HandlerRun& operator=(const HandlerRun&) = delete;
  // An inner run ends before the one around it, so it logs first: with 150 ms inside 160 ms only
  // the inner one is logged. The flag is cleared when the count is back at 0, so one outermost run
  // gives at most one warning.
  ~HandlerRun() {
    const auto ran = clock_.now() - started_;
    if (ran > k_slow_handler_limit && !slow_run_logged) {
      slow_run_logged = true;
      log::warn(log::target::app,
                "Handler of {} ran {} ms on the network thread (over {} ms): every unit "
                "waited meanwhile",
                name_, std::chrono::duration_cast<std::chrono::milliseconds>(ran).count(),
                k_slow_handler_limit.count());
    }
    if (--runs_under_way == 0) slow_run_logged = false;
  }

 private:
  const std::string& name_;
  Clock& clock_;
  Clock::TimePoint started_;
};

class WatchedExecutor {
 public:
  WatchedExecutor(asio::any_io_executor inner, const std::string* name, Clock* clock) noexcept
      : inner_(std::move(inner)), name_(name), clock_(clock) {}

  template <class F>
  void execute(F&& f) const {
    // Captures the two pointers rather than `this`, because this executor object may be gone by
    // the time the function runs.
    inner_.execute([f = std::forward<F>(f), name = name_, clock = clock_]() mutable {
      HandlerRun run(*name, *clock);
      std::move(f)();
    });
  }

  // Every property is the inner executor's; the watch goes with what require and prefer
  // make of it.
  template <class Property>
  auto query(const Property& p) const
      -> decltype(asio::query(std::declval<const asio::any_io_executor&>(), p)) {
    return asio::query(inner_, p);
  }
  template <class Property>
  std::enable_if_t<asio::can_require<const asio::any_io_executor&, Property>::value,
                   WatchedExecutor>
  require(const Property& p) const {
    return WatchedExecutor(asio::require(inner_, p), name_, clock_);
  }
  template <class Property>
  std::enable_if_t<asio::can_prefer<const asio::any_io_executor&, Property>::value, WatchedExecutor>
  prefer(const Property& p) const {
    return WatchedExecutor(asio::prefer(inner_, p), name_, clock_);
  }

  // Comparing the name pointers is enough, as `interned` gives one address per text. The same
  // inner executor under two names compares unequal.
  bool operator==(const WatchedExecutor& other) const noexcept {
    return inner_ == other.inner_ && name_ == other.name_ && clock_ == other.clock_;
  }
  bool operator!=(const WatchedExecutor& other) const noexcept { return !(*this == other); }

  const asio::any_io_executor& inner() const { return inner_; }
  Clock* clock() const { return clock_; }

 private:
  asio::any_io_executor inner_;
  const std::string* name_;
  Clock* clock_;
};

}  // namespace

asio::any_io_executor watch_slow_handlers(asio::any_io_executor inner, std::string_view name,
                                          Clock& clock) {
  // Unwraps a watched executor first; wrapping it again would time and count each handler twice.
  // The clock given here replaces the earlier one.
  if (const auto* watched = inner.target<WatchedExecutor>()) {
    return WatchedExecutor(watched->inner(), interned(name), &clock);
  }
  return WatchedExecutor(std::move(inner), interned(name), &clock);
}

asio::any_io_executor name_handlers(asio::any_io_executor executor, std::string_view name) {
  if (const auto* watched = executor.target<WatchedExecutor>()) {
    return WatchedExecutor(watched->inner(), interned(name), watched->clock());
  }
  return executor;
}

}  // namespace corvane
