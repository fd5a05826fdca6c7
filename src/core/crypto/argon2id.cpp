/*
 * Guards the sizes that libargon2 takes as 32-bit numbers, describes the caller's buffers in one
 * argon2_context and lets argon2_ctx write the result straight into a SecureBytes. Limits on salt,
 * memory, passes and lanes are left to the library, whose status code becomes the error text.
 */
#include "core/crypto/argon2id.hpp"

#include <argon2.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>

namespace corvane::crypto {
namespace {

constexpr std::size_t k_u32_max = std::numeric_limits<std::uint32_t>::max();

// libargon2 takes non-const pointers; with no clearing flags it only reads them.
std::uint8_t* input(ByteView bytes) { return const_cast<std::uint8_t*>(bytes.data()); }

}  // namespace

Result<SecureBytes> argon2id(ByteView password, ByteView salt, const Argon2idParams& params,
                             std::size_t length, ByteView secret, ByteView associated_data) {
  // The casts to 32 bits below lose nothing only because of this check: a password of 2^32 + 8
  // bytes would otherwise be hashed as if it had 8.
  if (password.size() > k_u32_max || salt.size() > k_u32_max || secret.size() > k_u32_max ||
      associated_data.size() > k_u32_max || length > k_u32_max) {
    return Err("Argon2id input or output is longer than 2^32 - 1 bytes");
  }
  // Refused before the buffer is allocated, and with the requested length in the message, which
  // the library's own text would not carry.
  if (length < ARGON2_MIN_OUTLEN) {
    return Err("Argon2id output must be at least 4 bytes, not " + std::to_string(length));
  }
  SecureBytes out(length);
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(length);
  context.pwd = input(password);
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = input(salt);
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.secret = input(secret);
  context.secretlen = static_cast<std::uint32_t>(secret.size());
  context.ad = input(associated_data);
  context.adlen = static_cast<std::uint32_t>(associated_data.size());
  context.t_cost = params.passes;
  context.m_cost = params.memory_kib;
  context.lanes = params.lanes;
  // The result does not depend on the number of threads; more than the machine has
  // only costs.
  context.threads = std::clamp(std::thread::hardware_concurrency(), 1u, std::max(params.lanes, 1u));
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  int status = argon2_ctx(&context, Argon2_id);
  // `out` is destroyed on this path, so its allocator wipes whatever was written to it.
  if (status != ARGON2_OK) return Err(std::string(argon2_error_message(status)));
  return out;
}

}  // namespace corvane::crypto
