#pragma once
// A process-wide write-once holder of one 32-byte key: empty at start, filled at most once,
// never cleared or replaced, readable from any thread without locking once filled.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/crypto/bytes.hpp"
#include "core/crypto/secure_bytes.hpp"

namespace corvane::groups {

inline constexpr std::size_t k_key_size = 32;

class KeyCell {
 public:
  KeyCell() = default;
  KeyCell(const KeyCell&) = delete;
  KeyCell& operator=(const KeyCell&) = delete;
  ~KeyCell() { crypto::secure_wipe(key_.data(), key_.size()); }

  // True when this call filled the holder; false when it already held a key (which stays).
  bool fill(crypto::ByteView key) {
    if (key.size() != k_key_size) return false;
    std::lock_guard lock(mutex_);
    if (filled_.load(std::memory_order_relaxed)) return false;
    std::copy(key.begin(), key.end(), key_.begin());
    filled_.store(true, std::memory_order_release);
    return true;
  }
  bool filled() const { return filled_.load(std::memory_order_acquire); }
  // The key while held; the view stays valid for the holder's life.
  std::optional<crypto::ByteView> key() const {
    if (!filled()) return std::nullopt;
    return crypto::ByteView(key_.data(), key_.size());
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> filled_{false};
  std::array<std::uint8_t, k_key_size> key_{};
};

}  // namespace corvane::groups
