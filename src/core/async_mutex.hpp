#pragma once
// AsyncMutex: a mutex for coroutines. lock() waits without blocking the thread and
// returns a guard that unlocks on destruction; the lock goes to waiters in the order
// they asked for it (an unlock hands it straight to the next one, so nobody can
// barge in between).

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace corvane {

class AsyncMutex {
  class State;

 public:
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();
    // Unlocks early; the guard then owns nothing.
    void unlock();
    bool owns_lock() const { return state_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex();
  // Coroutines still waiting are destroyed without resuming.
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes holding the lock. Cancellable: a cancelled wait leaves the queue and
  // throws operation_aborted. Any executor.
  boost::asio::awaitable<Guard> lock();
  // The lock if it is free and nobody waits for it.
  std::optional<Guard> try_lock();

 private:
  static boost::asio::awaitable<Guard> lock_state(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace corvane
