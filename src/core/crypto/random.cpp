/*
 * Draws random bytes from RAND_bytes; the two allocating functions create a buffer of the full
 * size and share one filling loop.
 */
#include "core/crypto/random.hpp"

#include <openssl/rand.h>

#include <algorithm>

#include "core/crypto/openssl_util.hpp"

namespace corvane::crypto {

// On an error, earlier pieces of `out` may already be overwritten.
Status fill_random(MutableByteView out) {
  while (!out.empty()) {
    // RAND_bytes takes an int count: 2.5 GiB are fetched as 1, 1 and 0.5 GiB.
    std::size_t chunk = std::min(out.size(), detail::k_max_update_chunk);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      return Err("random source failed: " + detail::take_openssl_error());
    }
    out = out.subspan(chunk);
  }
  return {};
}

Result<Bytes> random_bytes(std::size_t size) {
  Bytes out(size);
  if (auto filled = fill_random(out); !filled) return Err(filled.error());
  return out;
}

Result<SecureBytes> random_secret(std::size_t size) {
  SecureBytes out(size);
  if (auto filled = fill_random(out.mutable_view()); !filled) return Err(filled.error());
  return out;
}

}  // namespace corvane::crypto
