#pragma once
// The operating system's cryptographic random source (through OpenSSL's RAND_bytes,
// which seeds from getrandom). Keys, nonces, salts and new ids come from here.

#include <cstddef>

#include "core/crypto/bytes.hpp"
#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"

namespace corvane::crypto {

// Fills `out` with random bytes. Error "random source failed: {}" when the generator
// cannot deliver (for example when it is not seeded).
Status fill_random(MutableByteView out);

// `size` random bytes for public values (nonces, salts, ids).
Result<Bytes> random_bytes(std::size_t size);

// `size` random bytes for secrets (keys); the buffer wipes itself.
Result<SecureBytes> random_secret(std::size_t size);

}  // namespace corvane::crypto
