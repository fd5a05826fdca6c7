#pragma once
// The waiting machinery shared by the async primitives (notifier, locks, semaphore,
// channel, manual clock). A primitive keeps its state in a `WaitState` subclass behind
// a shared_ptr; a coroutine that cannot proceed parks a `WaitEntry` in one of the
// state's FIFO queues and sleeps until the primitive wakes it or the wait is cancelled.
//
// Rules every primitive follows:
// - queues and the decision to wait are guarded by `mutex_`;
// - a woken coroutine resumes on its own executor (the completion is posted there,
//   never run inline under the lock);
// - a cancelled wait (abort of its task, or the losing side of `||`) leaves its queue
//   at once, and `after_cancel` lets the waiters behind it go if they now can;
// - cancellation must be emitted on the waiting coroutine's executor, as Asio requires
//   of every cancellation slot: a race (`||`) cancels its loser from the thread the winner
//   ends on, so both must share a strand (tasks and commands run on strands of their own,
//   which gives that for free; a coroutine spawned on the bare pool does not have it).

#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace corvane::detail {

namespace asio = boost::asio;

class WaitEntry {
 public:
  virtual ~WaitEntry() = default;

 private:
  friend class WaitState;
  using Queue = std::list<std::shared_ptr<WaitEntry>>;
  Queue* queue_ = nullptr;  // the queue holding this entry, null once it left
  Queue::iterator position_;
  std::function<void(boost::system::error_code)> resume_;
};

class WaitState : public std::enable_shared_from_this<WaitState> {
 public:
  using Queue = WaitEntry::Queue;
  virtual ~WaitState() = default;

 protected:
  // Parks `entry` at the back of `queue` unless `take_now()` (called under the lock)
  // says the caller may proceed at once. Throws system_error(operation_aborted) when
  // the wait is cancelled; the entry has then left the queue.
  // `where(queue)` picks the insertion point (the back unless given).
  struct AtBack {
    Queue::iterator operator()(Queue& queue) const { return queue.end(); }
  };
  template <class TakeNow, class Where = AtBack>
  asio::awaitable<void> park(Queue& queue, std::shared_ptr<WaitEntry> entry, TakeNow take_now,
                             Where where = {});

  // Unlinks the entry at the front of `queue` and resumes it. Caller holds `mutex_`.
  std::shared_ptr<WaitEntry> wake_front(Queue& queue) {
    auto entry = queue.front();
    wake(entry, {});
    return entry;
  }
  // Unlinks `entry` from its queue (if still queued) and resumes it with `ec`.
  // Caller holds `mutex_`.
  static void wake(const std::shared_ptr<WaitEntry>& entry, boost::system::error_code ec) {
    if (entry->queue_ != nullptr) {
      entry->queue_->erase(entry->position_);
      entry->queue_ = nullptr;
    }
    auto resume = std::move(entry->resume_);
    entry->resume_ = nullptr;
    if (resume) resume(ec);
  }

  // Drops every waiter parked in `queues` without resuming it: their coroutines are
  // destroyed (through their executors). For the owner's destructor, once nobody could
  // wake them any more; it breaks the cycle of a parked coroutine that holds the state.
  void abandon(std::initializer_list<Queue*> queues) {
    for (auto* queue : queues) abandon_if(*queue, [](const WaitEntry&) { return true; });
  }
  // The same for the waiters in `queue` that `pick(entry)` names.
  template <class Pick>
  void abandon_if(Queue& queue, Pick pick) {
    std::vector<std::function<void(boost::system::error_code)>> dropped;
    {
      std::lock_guard lock(mutex_);
      for (auto it = queue.begin(); it != queue.end();) {
        if (!pick(**it)) {
          ++it;
          continue;
        }
        (*it)->queue_ = nullptr;
        dropped.push_back(std::move((*it)->resume_));
        it = queue.erase(it);
      }
    }
    // `dropped` dies here, outside the lock: a dying coroutine may release a guard.
  }

  // Called under `mutex_` after a cancelled waiter left a queue.
  virtual void after_cancel() {}

  std::mutex mutex_;

 private:
  void cancel(const std::shared_ptr<WaitEntry>& entry) {
    std::lock_guard lock(mutex_);
    if (entry->queue_ == nullptr) return;  // already woken: the wake stands
    wake(entry, asio::error::operation_aborted);
    after_cancel();
  }
};

template <class TakeNow, class Where>
asio::awaitable<void> WaitState::park(Queue& queue, std::shared_ptr<WaitEntry> entry,
                                      TakeNow take_now, Where where) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      [&](auto handler) {
        using Handler = std::decay_t<decltype(handler)>;
        auto home = asio::get_associated_executor(handler);
        // The waiter's executor, counted as busy while it is parked so that run() does
        // not return under it. The count is dropped on the waiter's own thread: a waker
        // on another thread must not touch that executor after the wake-up is posted,
        // since the waiter may by then have finished and destroyed it.
        auto busy = asio::prefer(home, asio::execution::outstanding_work.tracked);
        auto target = asio::prefer(home, asio::execution::outstanding_work.untracked);
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(mutex_);
        if (take_now()) {
          lock.unlock();
          asio::post(target, [h = std::move(handler), busy]() mutable {
            std::move(h)(boost::system::error_code{});
          });
          return;
        }
        if (slot.is_connected()) {
          // Weak references: a primitive destroyed with waiters frees them rather than
          // being kept alive by their cancellation handlers.
          slot.assign([state = weak_from_this(),
                       weak_entry = std::weak_ptr<WaitEntry>(entry)](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            auto locked_state = state.lock();
            auto locked_entry = weak_entry.lock();
            if (locked_state && locked_entry) locked_state->cancel(locked_entry);
          });
        }
        auto shared_handler = std::make_shared<Handler>(std::move(handler));
        // Called once, under the primitive's lock, possibly on another thread: it hands
        // everything it owns to the posted completion, which runs on the waiter's thread.
        entry->resume_ = [target, busy, slot,
                          shared_handler](boost::system::error_code ec) mutable {
          asio::post(target,
                     [busy = std::move(busy), slot, h = std::move(shared_handler), ec]() mutable {
                       slot.clear();
                       std::move (*h)(ec);
                     });
        };
        entry->position_ = queue.insert(where(queue), entry);
        entry->queue_ = &queue;
      },
      asio::use_awaitable);
}

}  // namespace corvane::detail
