#pragma once
// Handover: the events of one connection on their way from its strand to the coroutine
// that polls the event loop. The connection queues every event of one socket read (or
// one write) and then wakes the poller once; the poller takes what is queued in one go,
// without suspending while any is queued. So a backlog crosses from the reading thread
// to the caller in batches, not with a wake-up per message. The wake-up is deferred on
// the poller's executor: when the poller runs on the same thread pool, it continues on
// the thread that read the data instead of waking another one.
//
// The queue is bounded by the reader, not by push: once `full()`, the connection stops
// reading the socket and waits in `until_room()` until the poller has taken the queue
// down to half, so a caller that stops polling stops the reading soon.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mqtt/client.hpp"

namespace corvane::mqtt::detail {

using LoopItem = std::variant<Event, ConnectionError>;

// One parked coroutine at most, woken from any thread. Private to Handover.
class ParkedWaiter {
 public:
  // Parks the calling coroutine unless `ready()` (called under `mutex`) holds. A
  // cancelled wait throws operation_aborted. `mutex` guards the caller's condition.
  boost::asio::awaitable<void> park(std::mutex& mutex, const std::function<bool()>& ready);
  // Caller holds the mutex given to park(). Resumes the parked coroutine, if any, by
  // deferring its completion on its own executor.
  void wake();
  bool parked() const { return resume_ != nullptr; }

 private:
  std::function<void(bool cancelled)> resume_;
  std::mutex* mutex_ = nullptr;
};

class Handover : public std::enable_shared_from_this<Handover> {
 public:
  Handover(std::size_t max_items, std::size_t max_bytes)
      : max_items_(max_items), max_bytes_(max_bytes) {}

  // ---- the connection's side (its strand) ----
  // Queues an event of `bytes` payload bytes; nobody is woken yet.
  void push(LoopItem item, std::size_t bytes = 0);
  // Wakes the poller when it waits and something is queued.
  void deliver();
  // The reader should stop reading until the poller catches up.
  bool full() const;
  // Completes once the queue is down to half its bounds, or closed.
  boost::asio::awaitable<void> until_room();
  // No more events will come; a reader waiting for room goes on (and finds its
  // connection stopped).
  void close();

  // ---- the poller's side (one coroutine at a time, any executor) ----
  // Moves up to `max` queued items onto `out` in order under one hold of the lock, so a
  // whole read crosses at once; answers how many.
  std::size_t take_batch(std::vector<LoopItem>& out, std::size_t max);
  // Completes once an event is queued. Cancellable: nothing is taken then.
  boost::asio::awaitable<void> until_items();

 private:
  bool roomy() const { return items_.size() <= max_items_ / 2 && bytes_ <= max_bytes_ / 2; }

  const std::size_t max_items_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::deque<std::pair<LoopItem, std::size_t>> items_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  ParkedWaiter poller_;
  ParkedWaiter reader_;
};

}  // namespace corvane::mqtt::detail
