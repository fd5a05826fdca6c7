#include "core/crypto/scrypt.hpp"

#include <openssl/evp.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace corvane::crypto {
namespace {

constexpr std::uint64_t k_u64_max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > k_u64_max / a) return k_u64_max;
  return a * b;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > k_u64_max - a ? k_u64_max : a + b;
}

Status check(const ScryptParams& params, std::size_t length) {
  if (params.n < 2 || (params.n & (params.n - 1)) != 0) {
    return Err("scrypt N must be a power of two above 1, not " + std::to_string(params.n));
  }
  if (params.r == 0) return Err("scrypt r must be at least 1");
  if (params.p == 0) return Err("scrypt p must be at least 1");
  // RFC 7914: p <= (2^32 - 1) * 32 / (128 * r); kept tighter, at p * r < 2^30.
  if (std::uint64_t{params.p} * params.r >= (std::uint64_t{1} << 30)) {
    return Err("scrypt p * r must be below 2^30");
  }
  // N < 2^(128 * r / 8), as the RFC requires.
  if (16 * std::uint64_t{params.r} < 64 && params.n >= (std::uint64_t{1} << (16 * params.r))) {
    return Err("scrypt N must be below 2^(16 r)");
  }
  if (length == 0) return Err("scrypt output length must be at least 1 byte");
  std::uint64_t needed = scrypt_memory_needed(params);
  if (needed > k_scrypt_memory_limit) {
    return Err("scrypt parameters need " + std::to_string(needed) +
               " bytes of memory, more than the limit of " + std::to_string(k_scrypt_memory_limit));
  }
  return {};
}

const std::uint8_t* data_or_empty(ByteView bytes) {
  static const std::uint8_t empty = 0;
  return bytes.empty() ? &empty : bytes.data();
}

// ---- Salsa20/8 ------------------------------------------------------------------------
//
// On sixteen plain words, which the compiler keeps in registers: the four quarter-rounds
// of a round do not depend on each other, so the processor runs them side by side, and a
// word turns in one instruction. Four-lane vectors, one quarter-round a lane, ran at two
// thirds of this speed: each of their steps waits on the one before, and a vector turns
// with two shifts and an or.

// The thread sanitizer leaves the mixing uninstrumented (`no_sanitize("thread")`): its
// memory is the calling thread's alone, so there is no race to find in it, and checking its
// hundreds of millions of word accesses made one run at the native package's work factor
// take half a minute in that build.
//
// Blocks are read and written as the little-endian words the RFC defines.
static_assert(std::endian::native == std::endian::little);

constexpr std::size_t k_block_words = 16;  // one 64-byte Salsa20 block
using Block = std::uint32_t[k_block_words];

[[gnu::always_inline, gnu::no_sanitize("thread")]] inline void quarter_round(std::uint32_t& a,
                                                                             std::uint32_t& b,
                                                                             std::uint32_t& c,
                                                                             std::uint32_t& d) {
  b ^= std::rotl(a + d, 7);
  c ^= std::rotl(b + a, 9);
  d ^= std::rotl(c + b, 13);
  a ^= std::rotl(d + c, 18);
}

// x = Salsa20/8 of x.
[[gnu::always_inline, gnu::no_sanitize("thread")]] inline void salsa20_8(Block& x) {
  Block w;
  std::memcpy(w, x, sizeof w);
  for (int round = 0; round < 8; round += 2) {
    quarter_round(w[0], w[4], w[8], w[12]);  // columns
    quarter_round(w[5], w[9], w[13], w[1]);
    quarter_round(w[10], w[14], w[2], w[6]);
    quarter_round(w[15], w[3], w[7], w[11]);
    quarter_round(w[0], w[1], w[2], w[3]);  // rows
    quarter_round(w[5], w[6], w[7], w[4]);
    quarter_round(w[10], w[11], w[8], w[9]);
    quarter_round(w[15], w[12], w[13], w[14]);
  }
  for (std::size_t k = 0; k < k_block_words; ++k) x[k] += w[k];
}

// out = BlockMix(in ^ other) for 2r blocks, `other` only when `Mixed`. `out` must not
// overlap `in`.
template <bool Mixed>
[[gnu::no_sanitize("thread")]] void block_mix(const std::uint32_t* in, const std::uint32_t* other,
                                              std::uint32_t* out, std::size_t r) {
  const std::size_t blocks = 2 * r;
  const std::size_t last = k_block_words * (blocks - 1);
  Block x;
  for (std::size_t k = 0; k < k_block_words; ++k) {
    x[k] = in[last + k];
    if constexpr (Mixed) x[k] ^= other[last + k];
  }
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint32_t* block = in + k_block_words * i;
    for (std::size_t k = 0; k < k_block_words; ++k) {
      x[k] ^= block[k];
      if constexpr (Mixed) x[k] ^= other[k_block_words * i + k];
    }
    salsa20_8(x);
    // Even blocks go to the first half of the output, odd ones to the second.
    std::memcpy(out + k_block_words * ((i / 2) + (i % 2) * r), x, sizeof x);
  }
  secure_wipe(x, sizeof x);
}

// The index the last block of `x` gives (its words 0 and 1, little-endian).
[[gnu::no_sanitize("thread")]] std::uint64_t integerify(const std::uint32_t* x, std::size_t r) {
  const std::uint32_t* last = x + k_block_words * (2 * r - 1);
  return last[0] | (std::uint64_t{last[1]} << 32);
}

// Asks for the 128 r bytes at `block` ahead of their use.
void prefetch(const std::uint32_t* block, std::size_t r) {
  const auto* bytes = reinterpret_cast<const char*>(block);
  for (std::size_t at = 0; at < 128 * r; at += 64) __builtin_prefetch(bytes + at);
}

// The N blocks of ROMix: hundreds of MiB read back in random order. Mapped with huge
// pages where the system grants them, since with 4 KiB pages nearly every read of the
// second loop also misses the address translation cache, which more than doubles the
// time. Unmapped pages go back to the kernel, which clears them before any other use.
class MixingMemory {
 public:
  static constexpr std::size_t k_huge_page = std::size_t{2} << 20;

  static Result<MixingMemory> map(std::size_t bytes) {
    const std::size_t mapped = bytes + k_huge_page;
    void* base =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      return Err(std::string("scrypt failed: no memory for its working area: ") +
                 std::strerror(errno));
    }
    const auto start =
        (reinterpret_cast<std::uintptr_t>(base) + k_huge_page - 1) & ~(k_huge_page - 1);
    auto* aligned = reinterpret_cast<std::uint32_t*>(start);
    (void)::madvise(aligned, bytes, MADV_HUGEPAGE);  // a hint: without it, plain pages
    return MixingMemory(base, mapped, aligned, bytes);
  }
  MixingMemory(MixingMemory&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)),
        mapped_(other.mapped_),
        blocks_(other.blocks_),
        bytes_(other.bytes_),
        populating_(std::move(other.populating_)) {}
  MixingMemory& operator=(MixingMemory&&) = delete;
  ~MixingMemory() {
    if (populating_.joinable()) populating_.join();
    if (base_) ::munmap(base_, mapped_);
  }
  std::uint32_t* blocks() const { return blocks_; }

  // The kernel clears each page as it is first written: up to a tenth of an encryption at
  // 2^18, and more on a cold machine. A thread of its own faults the area in, a huge page
  // at a time from the start, ahead of the first loop that writes it in that order; the
  // contents are never touched, so a page the loop reached first is just skipped. Small
  // areas, or a thread refused, are left to fault in as they are written.
  void populate_ahead() {
    constexpr std::size_t worth_a_thread = 8 * k_huge_page;
    if (bytes_ < worth_a_thread) return;
    try {
      populating_ = std::thread([area = reinterpret_cast<char*>(blocks_), bytes = bytes_] {
        for (std::size_t at = 0; at < bytes; at += k_huge_page) {
          if (::madvise(area + at, std::min(k_huge_page, bytes - at), MADV_POPULATE_WRITE) != 0)
            return;  // an older kernel, or no memory left: the loop faults the rest in
        }
      });
    } catch (const std::system_error&) {
    }
  }

 private:
  MixingMemory(void* base, std::size_t mapped, std::uint32_t* blocks, std::size_t bytes)
      : base_(base), mapped_(mapped), blocks_(blocks), bytes_(bytes) {}
  void* base_;
  std::size_t mapped_;
  std::uint32_t* blocks_;
  std::size_t bytes_;
  std::thread populating_;
};

// ROMix of one 128 r byte block of `b`, in place; `v` holds N such blocks, `x` and `y`
// one each.
[[gnu::no_sanitize("thread")]] void ro_mix(std::uint8_t* b, std::uint64_t n, std::size_t r,
                                           std::uint32_t* v, std::uint32_t* x, std::uint32_t* y) {
  const std::size_t words = 32 * r;  // one 128 r byte block
  std::memcpy(v, b, 128 * r);
  for (std::uint64_t i = 0; i + 1 < n; ++i)
    block_mix<false>(v + i * words, nullptr, v + (i + 1) * words, r);
  block_mix<false>(v + (n - 1) * words, nullptr, x, r);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint32_t* other = v + (integerify(x, r) & (n - 1)) * words;
    prefetch(other, r);
    block_mix<true>(x, other, y, r);
    std::swap(x, y);
  }
  std::memcpy(b, x, 128 * r);
}

}  // namespace

std::uint64_t scrypt_memory_needed(const ScryptParams& params) {
  // B of 128 r p bytes and V (with the mixing scratch) of 128 r (N + 2).
  std::uint64_t block = saturating_mul(128, params.r);
  return saturating_add(saturating_mul(block, params.p),
                        saturating_mul(block, saturating_add(params.n, 2)));
}

Result<SecureBytes> scrypt(ByteView password, ByteView salt, const ScryptParams& params,
                           std::size_t length) {
  if (auto ok = check(params, length); !ok) return Err(ok.error());
  if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return Err("scrypt output length is too large");
  }
  const std::size_t r = params.r;
  const std::size_t block_bytes = 128 * r;
  const std::size_t pass_length = password.size();
  // PBKDF2 takes int lengths.
  if (pass_length > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      salt.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return Err("scrypt passphrase or salt is too long");
  }
  const auto* pass = reinterpret_cast<const char*>(data_or_empty(password));

  if (block_bytes * params.p > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return Err("scrypt p * r is too large");
  }
  SecureBytes b(block_bytes * params.p);
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(pass_length), data_or_empty(salt),
                        static_cast<int>(salt.size()), 1, EVP_sha256(), static_cast<int>(b.size()),
                        b.data()) != 1) {
    return Err("scrypt failed: PBKDF2 could not run");
  }
  // V, then the two blocks the second loop works in.
  auto memory = MixingMemory::map(block_bytes * (params.n + 2));
  if (!memory) return Err(memory.error());
  memory->populate_ahead();
  std::uint32_t* v = memory->blocks();
  std::uint32_t* x = v + params.n * 32 * r;
  for (std::uint32_t i = 0; i < params.p; ++i) {
    ro_mix(b.data() + i * block_bytes, params.n, r, v, x, x + 32 * r);
  }
  secure_wipe(x, 2 * block_bytes);

  SecureBytes out(length);
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(pass_length), b.data(), static_cast<int>(b.size()),
                        1, EVP_sha256(), static_cast<int>(length), out.data()) != 1) {
    return Err("scrypt failed: PBKDF2 could not run");
  }
  return out;
}

}  // namespace corvane::crypto
