#pragma once
// AES-256 in CBC mode (NIST SP 800-38A) with PKCS#7 padding: a 32-byte key and a
// 16-byte IV. Not authenticated: only for formats a peer fixes.
//
// Errors name what is wrong: key or IV size, a ciphertext that is empty or not a whole
// number of blocks, or padding that is not valid PKCS#7 (last byte 0 or above 16, or
// the padding bytes not all equal to it).

#include <cstddef>

#include "core/crypto/bytes.hpp"
#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"

namespace corvane::crypto {

inline constexpr std::size_t k_aes256_key_size = 32;
inline constexpr std::size_t k_aes_block_size = 16;

// The ciphertext is 1 to 16 bytes longer than the plaintext (a whole block of padding
// when the plaintext fills its last block).
Result<Bytes> aes256_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext);
Result<SecureBytes> aes256_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext);

}  // namespace corvane::crypto
