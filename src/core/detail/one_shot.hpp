#pragma once
// A flag that is set once and never cleared, with an awaitable wait for it. Behind the
// cancellation token and a task's "finished".

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/detail/wait_queue.hpp"

namespace corvane::detail {

class OneShot : public WaitState {
 public:
  static std::shared_ptr<OneShot> make() { return std::make_shared<OneShot>(); }

  // Sets the flag and resumes every waiter. Later calls do nothing. Any thread.
  void set();
  bool is_set();
  void abandon_waiters() { abandon({&waiters_}); }
  // Completes once the flag is set (at once if it is). Cancellable. The awaitable
  // keeps the flag alive.
  static asio::awaitable<void> wait(std::shared_ptr<OneShot> self);

 private:
  bool set_ = false;
  Queue waiters_;
};

}  // namespace corvane::detail
