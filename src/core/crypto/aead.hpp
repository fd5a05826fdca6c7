#pragma once
// Authenticated encryption: AES-256-GCM (NIST SP 800-38D) and ChaCha20-Poly1305
// (RFC 8439), both with a 32-byte key, a 12-byte nonce, optional associated data and a
// 16-byte tag. Each comes in two forms: the tag separately ("parts"), or appended to the
// ciphertext (ciphertext || tag), which is how our stored formats keep it.
//
// A nonce must never repeat under one key; callers draw it from random_bytes() or derive
// it as their format prescribes.
//
// Errors: a key, nonce or tag of the wrong size names the size it wants. Decryption that
// fails authentication (wrong key, nonce, AAD or tag, changed ciphertext, input shorter
// than a tag) gives only the text k_aead_open_failed, which tells nothing about why.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/crypto/bytes.hpp"
#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"

struct evp_cipher_ctx_st;

namespace corvane::crypto {

inline constexpr std::size_t k_aead_key_size = 32;
inline constexpr std::size_t k_aead_nonce_size = 12;
inline constexpr std::size_t k_aead_tag_size = 16;
inline constexpr std::string_view k_aead_open_failed = "Error";

using AeadTag = std::array<std::uint8_t, k_aead_tag_size>;

struct SealedParts {
  Bytes ciphertext;  // as long as the plaintext
  AeadTag tag;
};

Result<SealedParts> aes256_gcm_encrypt_parts(ByteView key, ByteView nonce, ByteView plaintext,
                                             ByteView aad = {});
Result<SecureBytes> aes256_gcm_decrypt_parts(ByteView key, ByteView nonce, ByteView ciphertext,
                                             ByteView tag, ByteView aad = {});
// ciphertext || tag, plaintext length + 16 bytes.
Result<Bytes> aes256_gcm_encrypt(ByteView key, ByteView nonce, ByteView plaintext,
                                 ByteView aad = {});
// The same into `sealed`, which must be plaintext length + 16 bytes: for a caller that
// keeps the sealed bytes inside a larger block.
Status aes256_gcm_encrypt_into(ByteView key, ByteView nonce, ByteView plaintext,
                               MutableByteView sealed, ByteView aad = {});
Result<SecureBytes> aes256_gcm_decrypt(ByteView key, ByteView nonce, ByteView sealed,
                                       ByteView aad = {});

// AES-256-GCM sealing in pieces, without associated data: the pieces' ciphertexts one after
// another and the tag are those of aes256_gcm_encrypt_parts over the whole plaintext. For a
// caller that turns each piece into something else while it is still in the cache.
class Aes256GcmSealer {
 public:
  static Result<Aes256GcmSealer> start(ByteView key, ByteView nonce);
  // Seals the next piece into `ciphertext`, which is as long as `plaintext`.
  Status update(ByteView plaintext, MutableByteView ciphertext);
  // The tag; the sealer takes no piece after it.
  Result<AeadTag> finish();

 private:
  struct ContextFree {
    void operator()(evp_cipher_ctx_st* context) const;
  };
  explicit Aes256GcmSealer(std::unique_ptr<evp_cipher_ctx_st, ContextFree> context)
      : context_(std::move(context)) {}
  std::unique_ptr<evp_cipher_ctx_st, ContextFree> context_;
};

Result<SealedParts> chacha20_poly1305_encrypt_parts(ByteView key, ByteView nonce,
                                                    ByteView plaintext, ByteView aad = {});
Result<SecureBytes> chacha20_poly1305_decrypt_parts(ByteView key, ByteView nonce,
                                                    ByteView ciphertext, ByteView tag,
                                                    ByteView aad = {});
Result<Bytes> chacha20_poly1305_encrypt(ByteView key, ByteView nonce, ByteView plaintext,
                                        ByteView aad = {});
// The same into `sealed`, which must be plaintext length + 16 bytes.
Status chacha20_poly1305_encrypt_into(ByteView key, ByteView nonce, ByteView plaintext,
                                      MutableByteView sealed, ByteView aad = {});
Result<SecureBytes> chacha20_poly1305_decrypt(ByteView key, ByteView nonce, ByteView sealed,
                                              ByteView aad = {});

}  // namespace corvane::crypto
