/*
 * Wraps raw 32-byte X25519 keys in OpenSSL key objects for each call and returns results as values
 * or errors. Key generation draws a random private key and feeds it to the same public key
 * function that callers use. Both functions taking outside keys check sizes first, so a wrong
 * length is reported in plain words before OpenSSL sees it.
 */
#include "core/crypto/x25519.hpp"

#include <openssl/evp.h>

#include <string>

#include "core/crypto/constant_time.hpp"
#include "core/crypto/openssl_util.hpp"
#include "core/crypto/random.hpp"

namespace corvane::crypto {
namespace {

Status check_size(const char* what, ByteView key) {
  if (key.size() != k_x25519_key_size) {
    return Err(std::string("X25519 ") + what + " must be 32 bytes, not " +
               std::to_string(key.size()));
  }
  return {};
}

std::string openssl_failure() { return "X25519 failed: " + detail::take_openssl_error(); }

}  // namespace

Result<X25519KeyPair> x25519_generate_key_pair() {
  // The random bytes are used as they come; clamping happens inside the X25519 computation, so the
  // stored private key stays unclamped.
  auto private_key = random_secret(k_x25519_key_size);
  if (!private_key) return Err(std::move(private_key).error());
  auto public_key = x25519_public_key(*private_key);
  if (!public_key) return Err(std::move(public_key).error());
  return X25519KeyPair{std::move(*private_key), *public_key};
}

Result<X25519PublicKey> x25519_public_key(ByteView private_key) {
  if (auto ok = check_size("private key", private_key); !ok) return Err(ok.error());
  detail::OpensslPtr<EVP_PKEY> key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  X25519PublicKey public_key{};
  // In and out value: the buffer's size going in, the bytes written coming out, hence the
  // comparison afterwards. The null test on the key must stay first in that condition.
  std::size_t length = public_key.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &length) != 1 ||
      length != public_key.size()) {
    return Err(openssl_failure());
  }
  return public_key;
}

Result<SecureBytes> x25519_shared_secret(ByteView private_key, ByteView peer_public_key) {
  if (auto ok = check_size("private key", private_key); !ok) return Err(ok.error());
  if (auto ok = check_size("public key", peer_public_key); !ok) return Err(ok.error());
  detail::OpensslPtr<EVP_PKEY> ours(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  detail::OpensslPtr<EVP_PKEY> theirs(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_X25519, nullptr, peer_public_key.data(), peer_public_key.size()));
  if (!ours || !theirs) return Err(openssl_failure());
  detail::OpensslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, ours.get(), nullptr));
  // With 0 as the last argument OpenSSL does not validate the peer key here; a low-order key shows
  // up in the derived result instead.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), theirs.get(), 0) != 1) {
    return Err(openssl_failure());
  }
  SecureBytes secret(k_x25519_key_size);
  std::size_t length = secret.size();
  // OpenSSL itself fails the derivation when the result is all zero; the check after it
  // keeps the rule whatever the library does.
  static constexpr std::uint8_t k_zero[k_x25519_key_size] = {};
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size() ||
      constant_time_equal(secret, k_zero)) {
    // The library's error text is dropped, since the refusal below has its own wording.
    detail::take_openssl_error();
    return Err("X25519 shared secret is all zero: the peer's public key is of low order");
  }
  return secret;
}

}  // namespace corvane::crypto
