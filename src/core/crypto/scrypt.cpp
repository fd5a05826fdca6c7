#include "core/crypto/scrypt.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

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
  // RFC 7914: p <= (2^32 - 1) * 32 / (128 * r), which libsodium tightens to p * r < 2^30.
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
  // Picks the SSE2 mixing loop where the CPU has it; safe to call from any thread, again.
  if (sodium_init() < 0) return Err("scrypt failed: libsodium could not be initialised");
  SecureBytes out(length);
  if (crypto_pwhash_scryptsalsa208sha256_ll(data_or_empty(password), password.size(),
                                            data_or_empty(salt), salt.size(), params.n, params.r,
                                            params.p, out.data(), out.size()) != 0) {
    return Err(std::string("scrypt failed: ") + std::strerror(errno));
  }
  return out;
}

}  // namespace corvane::crypto
