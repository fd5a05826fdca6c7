/*
 * Wipes memory through OPENSSL_cleanse, passing over null pointers and zero sizes.
 */
#include "core/crypto/secure_bytes.hpp"

#include <openssl/crypto.h>

namespace corvane::crypto {

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace corvane::crypto
