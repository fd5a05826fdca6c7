#pragma once
// HKDF with SHA-256 (RFC 5869): extract-then-expand, or each step alone.

#include <cstddef>

#include "core/crypto/bytes.hpp"
#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"

namespace corvane::crypto {

// The longest output HKDF-SHA-256 can give: 255 blocks of 32 bytes.
inline constexpr std::size_t k_hkdf_sha256_max_length = 255 * 32;

// `length` bytes (1 to 8160) from input keying material `ikm`, `salt` (empty means the
// RFC's string of zeros) and context `info` (may be empty).
Result<SecureBytes> hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length);

// The pseudorandom key, HMAC-SHA-256(salt, ikm): 32 bytes. Cannot fail on any input.
SecureBytes hkdf_sha256_extract(ByteView salt, ByteView ikm);

// `length` bytes (1 to 8160) from a pseudorandom key of at least 32 bytes.
Result<SecureBytes> hkdf_sha256_expand(ByteView prk, ByteView info, std::size_t length);

}  // namespace corvane::crypto
