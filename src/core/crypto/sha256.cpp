/*
 * Computes SHA-256 and HMAC-SHA-256 on OpenSSL contexts, either in one call or piece by piece.
 * Input of both classes passes through a common chunking loop, and both ways of finishing end in
 * the class's finish_into, which writes 32 bytes and then restarts the context, so that the same
 * object can take another message. OpenSSL failures are thrown as std::runtime_error, not returned
 * as a Result.
 */
#include "core/crypto/sha256.hpp"

#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace corvane::crypto {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + " failed: " + detail::take_openssl_error());
}

// OpenSSL treats a null key as "keep the previous key"; an empty key must still be a
// valid pointer.
const std::uint8_t* key_pointer(ByteView key) {
  static const std::uint8_t empty = 0;
  return key.empty() ? &empty : key.data();
}

// Hands `data` to `update` in order, in pieces of at most 2^30 bytes, so 3 GiB take three calls.
// The cuts do not affect the digest, which depends only on the joined bytes. Empty data makes no
// call, so a null pointer from an empty view does not reach OpenSSL.
template <class Update>
void feed_in_chunks(ByteView data, Update update) {
  while (!data.empty()) {
    std::size_t chunk = std::min(data.size(), detail::k_max_update_chunk);
    update(data.first(chunk));
    data = data.subspan(chunk);
  }
}

}  // namespace

Sha256Digest sha256(ByteView data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish();
}

SecureBytes sha256_secret(ByteView data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish_secret();
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) fail("SHA-256 init");
}

void Sha256::update(ByteView data) {
  feed_in_chunks(data, [&](ByteView chunk) {
    if (EVP_DigestUpdate(ctx_.get(), chunk.data(), chunk.size()) != 1) fail("SHA-256 update");
  });
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  finish_into(digest.data());
  return digest;
}

// Has the digest written straight into the wiping buffer; building on finish() would put it in a
// Sha256Digest first.
SecureBytes Sha256::finish_secret() {
  SecureBytes digest(k_sha256_size);
  finish_into(digest.data());
  return digest;
}

// `out` must have room for 32 bytes.
void Sha256::finish_into(std::uint8_t* out) {
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), out, &length) != 1 || length != k_sha256_size) {
    fail("SHA-256 final");
  }
  // A finalised context accepts no more data, so it is set up afresh here for the next message.
  if (EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) fail("SHA-256 init");
}

Sha256Digest hmac_sha256(ByteView key, ByteView data) {
  HmacSha256 mac(key);
  mac.update(data);
  return mac.finish();
}

SecureBytes hmac_sha256_secret(ByteView key, ByteView data) {
  HmacSha256 mac(key);
  mac.update(data);
  return mac.finish_secret();
}

HmacSha256::HmacSha256(ByteView key) {
  // Fetched once: the algorithm object is immutable and may be shared between threads.
  static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (hmac == nullptr) fail("HMAC fetch");
  ctx_.reset(EVP_MAC_CTX_new(hmac));
  if (!ctx_) fail("HMAC context");
  char digest_name[] = "SHA256";
  // The digest name is needed only in this first init; the restart in finish_into passes no
  // parameters and keeps it.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  // An empty key arrives as a valid pointer with length 0, so it counts as a key of no bytes and
  // not as a missing one.
  if (EVP_MAC_init(ctx_.get(), key_pointer(key), key.size(), params) != 1) fail("HMAC init");
}

void HmacSha256::update(ByteView data) {
  feed_in_chunks(data, [&](ByteView chunk) {
    if (EVP_MAC_update(ctx_.get(), chunk.data(), chunk.size()) != 1) fail("HMAC update");
  });
}

Sha256Digest HmacSha256::finish() {
  Sha256Digest digest{};
  finish_into(digest.data());
  return digest;
}

SecureBytes HmacSha256::finish_secret() {
  SecureBytes mac(k_sha256_size);
  finish_into(mac.data());
  return mac;
}

// `out` must hold k_sha256_size bytes, the capacity reported to EVP_MAC_final. The key stays in
// the context afterwards, so later messages are authenticated under it without passing it again.
void HmacSha256::finish_into(std::uint8_t* out) {
  std::size_t length = 0;
  if (EVP_MAC_final(ctx_.get(), out, &length, k_sha256_size) != 1 || length != k_sha256_size) {
    fail("HMAC final");
  }
  // A null key restarts with the key already set.
  if (EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) != 1) fail("HMAC init");
}

}  // namespace corvane::crypto
