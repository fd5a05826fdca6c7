#pragma once
// AsyncSemaphore: a counting semaphore for coroutines. Requests are served strictly in
// arrival order: a large request at the front holds back smaller ones behind it until
// enough permits are free, so it cannot starve.

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace corvane {

class AsyncSemaphore {
  class State;

 public:
  // `count` permits taken from the semaphore, given back on destruction.
  class [[nodiscard]] Permit {
   public:
    Permit(Permit&& other) noexcept : state_(std::move(other.state_)), count_(other.count_) {}
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();
    void release();
    std::size_t count() const { return state_ ? count_ : 0; }

   private:
    friend class AsyncSemaphore;
    Permit(std::shared_ptr<State> state, std::size_t count)
        : state_(std::move(state)), count_(count) {}
    std::shared_ptr<State> state_;
    std::size_t count_;
  };

  explicit AsyncSemaphore(std::size_t permits);
  // Coroutines still waiting are destroyed without resuming.
  ~AsyncSemaphore();
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Completes holding `count` permits. Cancellable: a cancelled wait leaves the queue
  // (letting the requests behind it go if they now can) and throws operation_aborted.
  boost::asio::awaitable<Permit> acquire(std::size_t count = 1);
  // The permits if they are free and nobody waits before this request.
  std::optional<Permit> try_acquire(std::size_t count = 1);
  // Adds permits for good (beyond those handed out).
  void add_permits(std::size_t count);
  std::size_t available() const;

 private:
  static boost::asio::awaitable<Permit> acquire_state(std::shared_ptr<State> state,
                                                      std::size_t count);
  std::shared_ptr<State> state_;
};

}  // namespace corvane
