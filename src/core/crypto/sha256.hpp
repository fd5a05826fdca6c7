#pragma once
// SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 2104), one-shot and incremental.
//
// None of these can fail on any input; an OpenSSL failure here means the library
// itself is unusable (no memory, no default provider) and throws std::runtime_error.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/crypto/bytes.hpp"
#include "core/crypto/openssl_util.hpp"
#include "core/crypto/secure_bytes.hpp"

namespace corvane::crypto {

inline constexpr std::size_t k_sha256_size = 32;
using Sha256Digest = std::array<std::uint8_t, k_sha256_size>;

Sha256Digest sha256(ByteView data);
// The same, for a digest that serves as a key: it never sits in an unwiped buffer.
SecureBytes sha256_secret(ByteView data);

// Incremental SHA-256: update() any number of times, then finish(). After finish() the
// object starts over with empty input.
class Sha256 {
 public:
  Sha256();
  void update(ByteView data);
  Sha256Digest finish();
  // finish() into a buffer that wipes itself.
  SecureBytes finish_secret();

 private:
  void finish_into(std::uint8_t* out);

  detail::OpensslPtr<EVP_MD_CTX> ctx_;
};

// HMAC-SHA-256 of `data` under `key`; keys of any length (keys longer than the 64-byte
// block are hashed first, as HMAC prescribes; an empty key is allowed).
Sha256Digest hmac_sha256(ByteView key, ByteView data);

// The same, for a MAC that is itself a key (derived keys).
SecureBytes hmac_sha256_secret(ByteView key, ByteView data);

// Incremental HMAC-SHA-256 under one key; after finish() it starts over with the same key.
class HmacSha256 {
 public:
  explicit HmacSha256(ByteView key);
  void update(ByteView data);
  Sha256Digest finish();
  // finish() into a buffer that wipes itself.
  SecureBytes finish_secret();

 private:
  void finish_into(std::uint8_t* out);

  detail::OpensslPtr<EVP_MAC_CTX> ctx_;
};

}  // namespace corvane::crypto
