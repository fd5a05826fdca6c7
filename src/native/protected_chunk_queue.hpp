#pragma once
// The hand-over between a payload download (a coroutine) and its protection (a thread of
// the blocking pool): a bounded queue of plaintext buffers and a one-shot readiness
// signal. Buffers wipe themselves when released, also when the queue drops them.
//
// The producer pushes without waiting where it can (`try_push`) and otherwise waits on a
// blocking thread (`push_blocking`); closing its end tells the consumer the input is
// complete. The consumer closes its end when it stops taking input, after which every push
// answers `receiver_gone`. When the producer goes away without closing (its export was
// dropped, its runtime stopped), the queue is abandoned: every wait on either side ends, and
// the consumer reads no further input.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "core/crypto/secure_bytes.hpp"

namespace corvane::native {

class PayloadChunkQueue {
 public:
  enum class Push { accepted, full, receiver_gone };
  static constexpr std::size_t k_capacity = 4;

  explicit PayloadChunkQueue(std::size_t capacity = k_capacity) : capacity_(capacity) {}

  // Producer side. A refused buffer stays with the caller.
  Push try_push(crypto::SecureBytes& buffer);
  Push push_blocking(crypto::SecureBytes& buffer);
  void close_sender();
  // Waits for the consumer's readiness: true when it was signalled, false when the consumer
  // gave it up unsent.
  bool wait_ready_blocking();

  // Consumer side. None once the sender closed and the queue is empty, or once abandoned.
  std::optional<crypto::SecureBytes> pop_blocking();
  void close_receiver();
  void signal_ready();
  void release_readiness();

  // The producer is gone for good. Buffers still queued are dropped, pops answer none,
  // pushes `receiver_gone`, and unsent readiness counts as released. Any thread.
  void abandon();
  bool abandoned() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<crypto::SecureBytes> queue_;
  std::size_t capacity_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
  bool abandoned_ = false;
  enum class Readiness { pending, sent, released } readiness_ = Readiness::pending;
};

}  // namespace corvane::native
