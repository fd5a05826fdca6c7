#pragma once
// Private to the crypto wrappers: ownership of OpenSSL objects and the text of
// OpenSSL's error queue.

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <string>

namespace corvane::crypto::detail {

struct OpensslFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
template <class T>
using OpensslPtr = std::unique_ptr<T, OpensslFree>;

// Takes the oldest entry of this thread's OpenSSL error queue as text and clears the
// queue, so that a later failure does not report a stale cause. "unknown error" when
// OpenSSL left no entry.
std::string take_openssl_error();

// OpenSSL's update calls take int lengths: longer inputs go through in pieces.
inline constexpr std::size_t k_max_update_chunk = std::size_t{1} << 30;
static_assert(k_max_update_chunk <= INT_MAX);

}  // namespace corvane::crypto::detail
