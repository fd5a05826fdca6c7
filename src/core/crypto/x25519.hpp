#pragma once
// X25519 key agreement (RFC 7748): 32-byte private keys (clamped when used, as the RFC
// says), 32-byte public keys (u-coordinates) and 32-byte shared secrets.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/crypto/bytes.hpp"
#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"

namespace corvane::crypto {

inline constexpr std::size_t k_x25519_key_size = 32;
using X25519PublicKey = std::array<std::uint8_t, k_x25519_key_size>;

struct X25519KeyPair {
  SecureBytes private_key;
  X25519PublicKey public_key;
};

// A fresh key pair from the random source.
Result<X25519KeyPair> x25519_generate_key_pair();

// The public key of a 32-byte private key.
Result<X25519PublicKey> x25519_public_key(ByteView private_key);

// The shared secret of our private key and the peer's public key. A peer key of low
// order gives the all-zero secret, which is refused (RFC 7748, section 6.1).
Result<SecureBytes> x25519_shared_secret(ByteView private_key, ByteView peer_public_key);

}  // namespace corvane::crypto
