/*
 * Passes items from a producing side to a consuming side through a mutex-guarded queue, where
 * either side can suspend as a coroutine. The producer calls push for its items and deliver
 * afterwards; the consumer pairs until_items with take_batch. In the other direction, take_batch
 * and close wake a producer suspended in until_room. Both waits go through ParkedWaiter, which
 * stores the suspended handler as a callable that a wake or a cancellation uses up, whichever
 * takes the mutex first.
 */
#include "mqtt/handover.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::mqtt::detail {

namespace asio = boost::asio;

asio::awaitable<void> ParkedWaiter::park(std::mutex& mutex, const std::function<bool()>& ready) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      [&](auto handler) {
        using Handler = std::decay_t<decltype(handler)>;
        auto home = asio::get_associated_executor(handler);
        // Counted as busy while parked, so that run() does not return under the waiter;
        // the count is dropped on the waiter's own thread.
        auto busy = asio::prefer(home, asio::execution::outstanding_work.tracked);
        auto target = asio::prefer(home, asio::execution::outstanding_work.untracked);
        auto slot = asio::get_associated_cancellation_slot(handler);
        // The check of ready() and the storing of resume_ share one hold of the lock, so a wake
        // from another thread cannot fall between them and be lost.
        std::unique_lock lock(mutex);
        if (ready()) {
          lock.unlock();
          asio::defer(target, [h = std::move(handler), busy]() mutable {
            std::move(h)(boost::system::error_code{});
          });
          return;
        }
        // std::function needs a copyable callable, while the handler may be move-only, so it is
        // held through a shared_ptr.
        auto shared_handler = std::make_shared<Handler>(std::move(handler));
        // Called once, under the owner's lock, possibly on another thread.
        resume_ = [target, busy, slot, shared_handler](bool cancelled) mutable {
          asio::defer(target, [busy = std::move(busy), slot, h = std::move(shared_handler),
                               cancelled]() mutable {
            // The cancellation handler captures this, so it is detached before the coroutine goes
            // on.
            slot.clear();
            std::move (*h)(cancelled ? boost::system::error_code(asio::error::operation_aborted)
                                     : boost::system::error_code{});
          });
        };
        mutex_ = &mutex;
        if (slot.is_connected()) {
          slot.assign([this](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            std::lock_guard guard(*mutex_);
            if (!resume_) return;  // already woken: the wake stands
            auto resume = std::move(resume_);
            resume_ = nullptr;
            resume(true);
          });
        }
      },
      asio::use_awaitable);
}

void ParkedWaiter::wake() {
  if (!resume_) return;
  // Emptied before the call, so that parked() turns false and a later cancellation finds nothing
  // to resume.
  auto resume = std::move(resume_);
  resume_ = nullptr;
  resume(false);
}

void Handover::push(LoopItem item, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  items_.emplace_back(std::move(item), bytes);
  bytes_ += bytes;
}

void Handover::deliver() {
  std::lock_guard lock(mutex_);
  if (!items_.empty()) poller_.wake();
}

bool Handover::full() const {
  std::lock_guard lock(mutex_);
  return items_.size() >= max_items_ || bytes_ >= max_bytes_;
}

asio::awaitable<void> Handover::until_room() {
  // Held in the coroutine frame, this reference keeps the queue and its mutex alive while the
  // caller is suspended.
  auto self = shared_from_this();
  // With max_items_ at 10, full() holds from 10 items on, but a parked reader goes on only at 5 or
  // fewer.
  co_await reader_.park(mutex_, [this] { return closed_ || roomy(); });
}

void Handover::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  reader_.wake();
}

std::size_t Handover::take_batch(std::vector<LoopItem>& out, std::size_t max) {
  std::lock_guard lock(mutex_);
  std::size_t taken = 0;
  while (taken < max && !items_.empty()) {
    auto& [item, bytes] = items_.front();
    out.push_back(std::move(item));
    bytes_ -= bytes;
    items_.pop_front();
    ++taken;
  }
  if (taken > 0 && reader_.parked() && roomy()) reader_.wake();
  return taken;
}

asio::awaitable<void> Handover::until_items() {
  auto self = shared_from_this();
  co_await poller_.park(mutex_, [this] { return !items_.empty(); });
}

}  // namespace corvane::mqtt::detail
