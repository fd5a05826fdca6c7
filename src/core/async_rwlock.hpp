#pragma once
// AsyncRwLock: many readers or one writer, for coroutines. Fair and FIFO: requests are
// served in arrival order, so a writer that waits holds back every reader that comes
// after it (readers cannot starve a writer), and readers queued together enter together.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace corvane {

class AsyncRwLock {
  class State;

 public:
  // Held read or write access; released on destruction.
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();
    void unlock();
    bool owns_lock() const { return state_ != nullptr; }
    bool is_writer() const { return writer_; }

   private:
    friend class AsyncRwLock;
    Guard(std::shared_ptr<State> state, bool writer) : state_(std::move(state)), writer_(writer) {}
    std::shared_ptr<State> state_;
    bool writer_;
  };
  using ReadGuard = Guard;
  using WriteGuard = Guard;

  AsyncRwLock();
  // Coroutines still waiting are destroyed without resuming.
  ~AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  // Both complete holding the access. Cancellable: a cancelled wait leaves the queue
  // (letting the requests behind it go if they now can) and throws operation_aborted.
  boost::asio::awaitable<ReadGuard> read();
  boost::asio::awaitable<WriteGuard> write();
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

 private:
  static boost::asio::awaitable<Guard> acquire(std::shared_ptr<State> state, bool writer);
  std::shared_ptr<State> state_;
};

}  // namespace corvane
