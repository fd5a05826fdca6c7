#pragma once
// Channel<T>: a bounded FIFO queue between coroutines (many senders, many receivers).
// send() waits while the queue is full; try_send() never waits. Once closed, sends
// fail and receivers drain what is queued, then get the "channel closed" error.
// Waiting senders and receivers are served in arrival order.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/detail/wait_queue.hpp"
#include "core/result.hpp"

namespace corvane {

inline constexpr std::string_view k_channel_closed_text = "channel closed";

enum class TrySendError { full, closed };

inline std::string_view describe(TrySendError error) {
  return error == TrySendError::full ? "channel full" : k_channel_closed_text;
}

namespace detail {

template <class T>
class ChannelState : public WaitState {
 public:
  explicit ChannelState(std::size_t capacity) : capacity_(capacity) {}

  struct Waiter : WaitEntry {
    std::optional<T> value;
    bool closed = false;
  };

  Result<void, TrySendError> try_send(T& value) {
    std::lock_guard lock(mutex_);
    if (closed_) return Err(TrySendError::closed);
    if (!push_locked(value)) return Err(TrySendError::full);
    return {};
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  void close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    for (auto* queue : {&senders_, &receivers_}) {
      while (!queue->empty()) {
        static_cast<Waiter&>(*queue->front()).closed = true;
        wake_front(*queue);
      }
    }
  }

  void abandon_waiters() { abandon({&senders_, &receivers_}); }

  bool is_closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return buffer_.size();
  }

  static asio::awaitable<Status> send(std::shared_ptr<ChannelState> self, T value) {
    auto waiter = std::make_shared<Waiter>();
    co_await self->park(self->senders_, waiter, [&] {
      if (self->closed_) {
        waiter->closed = true;
        return true;
      }
      if (self->push_locked(value)) return true;
      waiter->value.emplace(std::move(value));  // parked: a receiver takes it from here
      return false;
    });
    if (waiter->closed) co_return Err(std::string(k_channel_closed_text));
    co_return Status{};
  }

  static asio::awaitable<Result<T>> receive(std::shared_ptr<ChannelState> self) {
    auto waiter = std::make_shared<Waiter>();
    co_await self->park(self->receivers_, waiter, [&] {
      waiter->value = self->pop_locked();
      if (waiter->value) return true;
      if (self->closed_) {
        waiter->closed = true;
        return true;
      }
      return false;
    });
    if (!waiter->value) co_return Err(std::string(k_channel_closed_text));
    co_return std::move(*waiter->value);
  }

 private:
  // Hands `value` to the longest-waiting receiver, or queues it if there is room.
  bool push_locked(T& value) {
    if (!receivers_.empty()) {
      static_cast<Waiter&>(*receivers_.front()).value.emplace(std::move(value));
      wake_front(receivers_);
      return true;
    }
    if (buffer_.size() >= capacity_) return false;
    buffer_.push_back(std::move(value));
    return true;
  }

  // Takes the oldest value; its place goes to the longest-waiting sender.
  std::optional<T> pop_locked() {
    if (buffer_.empty()) return std::nullopt;
    std::optional<T> value(std::move(buffer_.front()));
    buffer_.pop_front();
    if (!senders_.empty()) {
      buffer_.push_back(std::move(*static_cast<Waiter&>(*senders_.front()).value));
      wake_front(senders_);
    }
    return value;
  }

  const std::size_t capacity_;
  std::deque<T> buffer_;
  bool closed_ = false;
  Queue senders_;
  Queue receivers_;
};

}  // namespace detail

template <class T>
class Channel {
 public:
  // `capacity` is at least 1.
  explicit Channel(std::size_t capacity)
      : state_(std::make_shared<detail::ChannelState<T>>(capacity)) {
    if (capacity == 0) throw std::invalid_argument("Channel capacity must be at least 1");
  }
  // Coroutines still waiting are destroyed without resuming.
  ~Channel() { state_->abandon_waiters(); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Completes once `value` is queued (or handed to a receiver); Err("channel closed")
  // when the channel is or becomes closed first (the value is then dropped).
  // Cancellable: a cancelled send leaves the queue, drops the value and throws
  // operation_aborted. Any executor.
  boost::asio::awaitable<Status> send(T value) {
    return detail::ChannelState<T>::send(state_, std::move(value));
  }
  // Queues `value` without waiting. `value` is moved from only on success.
  Result<void, TrySendError> try_send(T&& value) { return state_->try_send(value); }
  Result<void, TrySendError> try_send(const T& value) {
    T copy(value);
    return state_->try_send(copy);
  }

  // The oldest value; waits while none is queued. Err("channel closed") once the
  // channel is closed and drained. Cancellable (throws operation_aborted).
  boost::asio::awaitable<Result<T>> receive() { return detail::ChannelState<T>::receive(state_); }
  std::optional<T> try_receive() { return state_->try_receive(); }

  // Fails every waiting sender, wakes every waiting receiver; queued values stay
  // receivable. Idempotent; any thread.
  void close() { state_->close(); }
  bool is_closed() const { return state_->is_closed(); }
  std::size_t size() const { return state_->size(); }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

}  // namespace corvane
