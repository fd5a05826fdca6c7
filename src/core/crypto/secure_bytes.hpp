#pragma once
// A byte buffer for keys, passwords and plaintexts that overwrites its memory before
// the memory is released: on destruction, on clear(), when growing moves the bytes to a
// larger block, when a shrink drops bytes, and when it is moved from. The whole reserved
// capacity is wiped, not only the bytes in use.
//
//   SecureBytes key = SecureBytes::from_text(passphrase);
//   auto derived = hkdf_sha256(key, salt, info, 32);   // views convert implicitly
//
// It is move-only; clone() makes an explicit copy (which wipes itself in turn).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/crypto/bytes.hpp"
#include "core/crypto/constant_time.hpp"

namespace corvane::crypto {

// Overwrites the bytes with zeros in a way the compiler cannot drop (OPENSSL_cleanse).
void secure_wipe(void* data, std::size_t size);

// An allocator that wipes every block before handing it back to `Base`. `Base` must be
// stateless; tests pass one that looks at the block when it is released.
template <class T, class Base = std::allocator<T>>
class WipingAllocator {
  using BaseTraits = std::allocator_traits<Base>;
  static_assert(BaseTraits::is_always_equal::value, "the base allocator must be stateless");

 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;
  template <class U>
  struct rebind {  // NOLINT(readability-identifier-naming): the allocator requirement
    using other = WipingAllocator<U, typename BaseTraits::template rebind_alloc<U>>;
  };

  WipingAllocator() = default;
  template <class U, class B>
  WipingAllocator(const WipingAllocator<U, B>&) noexcept {}

  T* allocate(std::size_t n) {
    Base base;
    return BaseTraits::allocate(base, n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    Base base;
    BaseTraits::deallocate(base, p, n);
  }

  template <class U, class B>
  bool operator==(const WipingAllocator<U, B>&) const noexcept {
    return true;
  }
};

template <class Base = std::allocator<std::uint8_t>>
class BasicSecureBytes {
 public:
  using Storage = std::vector<std::uint8_t, WipingAllocator<std::uint8_t, Base>>;

  BasicSecureBytes() = default;
  // `size` zero bytes, to be filled in place.
  explicit BasicSecureBytes(std::size_t size) : bytes_(size) {}
  explicit BasicSecureBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  static BasicSecureBytes from_text(std::string_view text) {
    return BasicSecureBytes(as_bytes(text));
  }

  BasicSecureBytes(const BasicSecureBytes&) = delete;
  BasicSecureBytes& operator=(const BasicSecureBytes&) = delete;
  BasicSecureBytes(BasicSecureBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.release();
  }
  BasicSecureBytes& operator=(BasicSecureBytes&& other) noexcept {
    if (this != &other) {
      release();
      bytes_ = std::move(other.bytes_);
      other.release();
    }
    return *this;
  }
  ~BasicSecureBytes() = default;  // the allocator wipes the block

  BasicSecureBytes clone() const { return BasicSecureBytes(view()); }

  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::size_t capacity() const { return bytes_.capacity(); }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  auto begin() const { return bytes_.begin(); }
  auto end() const { return bytes_.end(); }

  ByteView view() const { return {bytes_.data(), bytes_.size()}; }
  MutableByteView mutable_view() { return {bytes_.data(), bytes_.size()}; }
  operator ByteView() const { return view(); }
  // The bytes as text, for passwords that a caller needs as a string view.
  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

  void append(ByteView more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  void resize(std::size_t size) {
    if (size < bytes_.size()) secure_wipe(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
  }
  // Wipes and releases the memory now.
  void clear() noexcept { release(); }

  friend bool operator==(const BasicSecureBytes& a, const BasicSecureBytes& b) {
    return constant_time_equal(a.view(), b.view());
  }

 private:
  // Hands the block to a temporary, whose allocator wipes it as it goes.
  void release() noexcept { Storage().swap(bytes_); }

  Storage bytes_;
};

using SecureBytes = BasicSecureBytes<>;

}  // namespace corvane::crypto
