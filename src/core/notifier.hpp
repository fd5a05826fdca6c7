#pragma once
// Notifier: wakes one waiting coroutine, or all of them. A notify_one with nobody
// waiting is kept as a single permit that the next notified() takes at once, so a
// notification sent just before the wait is not lost; more notify_one calls do not
// add permits. Waiters are woken in the order they began to wait.

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace corvane {

class Notifier {
 public:
  Notifier();
  // Coroutines still waiting are destroyed without resuming (destroy the notifier
  // before their io_context).
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Wakes the longest waiter, or stores the permit when none waits. Any thread.
  void notify_one();
  // Wakes every coroutine waiting now; stores no permit. Any thread.
  void notify_waiters();
  // Completes on a notification (or at once, taking the stored permit). Cancellable:
  // a cancelled wait leaves the queue and throws operation_aborted.
  boost::asio::awaitable<void> notified();

  std::size_t waiter_count() const;

 private:
  class State;
  std::shared_ptr<State> state_;
};

}  // namespace corvane
