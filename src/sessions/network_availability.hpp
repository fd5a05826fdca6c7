#pragma once
// NetworkAvailability: the process-wide verdict of the network monitor, true while it
// sees a usable network. The reconnect back-off reads it (a lost broker is retried at
// once when the network returns, rather than after the back-off). The sessions area
// finds or makes one in the managed state; the network monitor, once there, writes it
// from its interface watcher and its poll. Until then it stays true: with no monitor,
// the network counts as available. Any thread, no lock.

#include <atomic>

namespace corvane::sessions {

class NetworkAvailability {
 public:
  bool available() const { return available_.load(std::memory_order_relaxed); }
  void set_available(bool available) { available_.store(available, std::memory_order_relaxed); }

 private:
  std::atomic<bool> available_{true};
};

}  // namespace corvane::sessions
