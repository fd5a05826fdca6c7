#pragma once
// scrypt (RFC 7914): PBKDF2-HMAC-SHA-256 from OpenSSL around our own mixing loop, which
// runs Salsa20/8 on plain words over a working area mapped with huge pages.
// Passphrase files of the age format use it with r = 8, p = 1 and N up to 2^20, which
// needs about 1 GiB: parameters needing more than k_scrypt_memory_limit are refused before
// any allocation.

#include <cstddef>
#include <cstdint>

#include "core/crypto/bytes.hpp"
#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"

namespace corvane::crypto {

struct ScryptParams {
  std::uint64_t n = 0;  // CPU/memory cost: a power of two above 1
  std::uint32_t r = 8;  // block size
  std::uint32_t p = 1;  // parallelisation
};

// Parameters needing more working memory than this are refused (N = 2^20, r = 8 needs
// just over 1 GiB).
inline constexpr std::uint64_t k_scrypt_memory_limit = std::uint64_t{2} << 30;

// The working memory, in bytes, that scrypt needs for these parameters (saturating).
std::uint64_t scrypt_memory_needed(const ScryptParams& params);

// `length` bytes (at least 1). Errors name the parameter that is out of range.
Result<SecureBytes> scrypt(ByteView password, ByteView salt, const ScryptParams& params,
                           std::size_t length);

}  // namespace corvane::crypto
