/*
 * Compares views of equal length with CRYPTO_memcmp; empty ones return early, as their pointers
 * may be null.
 */
#include "core/crypto/constant_time.hpp"

#include <openssl/crypto.h>

namespace corvane::crypto {

bool constant_time_equal(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace corvane::crypto
