/*
 * Passes buffers from a producer to a consumer through one deque, guarded by a single mutex
 * together with the two closed flags, the abandoned flag and the readiness state. Both sides wait
 * on the same condition variable with different conditions, so changes wake all waiters and each
 * rechecks its own. The flags go from false to true and never back, and readiness leaves pending
 * once.
 */
#include "native/protected_chunk_queue.hpp"

namespace corvane::native {

PayloadChunkQueue::Push PayloadChunkQueue::try_push(crypto::SecureBytes& buffer) {
  std::lock_guard lock(mutex_);
  if (receiver_closed_ || abandoned_) return Push::receiver_gone;
  if (queue_.size() >= capacity_) return Push::full;
  // The buffer is moved only after both checks, so after `full` the caller can offer the same one
  // to push_blocking.
  queue_.push_back(std::move(buffer));
  changed_.notify_all();
  return Push::accepted;
}

PayloadChunkQueue::Push PayloadChunkQueue::push_blocking(crypto::SecureBytes& buffer) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return receiver_closed_ || abandoned_ || queue_.size() < capacity_; });
  if (receiver_closed_ || abandoned_) return Push::receiver_gone;
  queue_.push_back(std::move(buffer));
  changed_.notify_all();
  return Push::accepted;
}

void PayloadChunkQueue::close_sender() {
  std::lock_guard lock(mutex_);
  sender_closed_ = true;
  changed_.notify_all();
}

bool PayloadChunkQueue::wait_ready_blocking() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return readiness_ != Readiness::pending; });
  return readiness_ == Readiness::sent;
}

std::optional<crypto::SecureBytes> PayloadChunkQueue::pop_blocking() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sender_closed_ || abandoned_ || !queue_.empty(); });
  // A closed sender still lets queued buffers drain; abandonment ends the reading at once.
  if (abandoned_ || queue_.empty()) return std::nullopt;
  crypto::SecureBytes buffer = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return buffer;
}

void PayloadChunkQueue::close_receiver() {
  // Declared ahead of the lock's scope, so the dropped buffers are destroyed after the mutex is
  // released.
  std::deque<crypto::SecureBytes> dropped;
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    if (readiness_ == Readiness::pending) readiness_ = Readiness::released;
    dropped.swap(queue_);
    changed_.notify_all();
  }
}

void PayloadChunkQueue::signal_ready() {
  std::lock_guard lock(mutex_);
  if (readiness_ == Readiness::pending) readiness_ = Readiness::sent;
  changed_.notify_all();
}

void PayloadChunkQueue::release_readiness() {
  std::lock_guard lock(mutex_);
  if (readiness_ == Readiness::pending) readiness_ = Readiness::released;
  changed_.notify_all();
}

void PayloadChunkQueue::abandon() {
  std::deque<crypto::SecureBytes> dropped;  // wiped outside the lock
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  if (readiness_ == Readiness::pending) readiness_ = Readiness::released;
  dropped.swap(queue_);
  changed_.notify_all();
}

bool PayloadChunkQueue::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

}  // namespace corvane::native
