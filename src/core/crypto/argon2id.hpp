#pragma once
// Argon2id (RFC 9106, version 0x13) through libargon2, with the memory cost, passes and
// lanes given explicitly. The secured items of the installation use 64 MiB, 4 passes and
// 2 lanes.

#include <cstddef>
#include <cstdint>

#include "core/crypto/bytes.hpp"
#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"

namespace corvane::crypto {

struct Argon2idParams {
  std::uint32_t memory_kib = 0;  // at least 8 per lane
  std::uint32_t passes = 0;      // time cost, at least 1
  std::uint32_t lanes = 0;       // parallelism; as many threads as lanes
};

// Raw output of `length` bytes (at least 4). `secret` (the RFC's K) and
// `associated_data` (X) may be empty. Errors carry libargon2's text, such as
// "Salt is too short" (fewer than 8 bytes) or "Memory cost is too small".
Result<SecureBytes> argon2id(ByteView password, ByteView salt, const Argon2idParams& params,
                             std::size_t length, ByteView secret = {},
                             ByteView associated_data = {});

}  // namespace corvane::crypto
