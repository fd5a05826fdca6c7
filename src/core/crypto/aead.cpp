/*
 * Seals and opens data with two AEAD ciphers through one set of helpers that take the cipher as a
 * parameter; the public functions mostly just pick it. Key and nonce sizes are checked before
 * start() builds an OpenSSL context, then update() takes the associated data first and the text
 * after it. Sealing reads the tag after the final call, while opening sets the expected tag before
 * that call and returns plaintext only if it succeeds. Aes256GcmSealer spreads the sealing steps
 * over several calls by keeping the context between them.
 */
#include "core/crypto/aead.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "core/crypto/openssl_util.hpp"

namespace corvane::crypto {
namespace {

// The cipher is held as OpenSSL's getter function and called only in start(); the name goes into
// error texts.
struct AeadCipher {
  const char* name;
  const EVP_CIPHER* (*cipher)();
};
const AeadCipher k_gcm{"AES-256-GCM", EVP_aes_256_gcm};
const AeadCipher k_chacha{"ChaCha20-Poly1305", EVP_chacha20_poly1305};

// A 16-byte AES key, for example, gives "AES-256-GCM key must be 32 bytes, not 16".
std::string size_error(const AeadCipher& aead, const char* what, std::size_t want,
                       std::size_t got) {
  return std::string(aead.name) + " " + what + " must be " + std::to_string(want) + " bytes, not " +
         std::to_string(got);
}

// Has to pass before start(), which hands key and nonce to OpenSSL as bare pointers: a short key
// would be read past its end.
Status check_sizes(const AeadCipher& aead, ByteView key, ByteView nonce) {
  if (key.size() != k_aead_key_size)
    return Err(size_error(aead, "key", k_aead_key_size, key.size()));
  if (nonce.size() != k_aead_nonce_size) {
    return Err(size_error(aead, "nonce", k_aead_nonce_size, nonce.size()));
  }
  return {};
}

std::string cipher_error(const AeadCipher& aead) {
  return std::string(aead.name) + " failed: " + detail::take_openssl_error();
}

// Runs the cipher over `in` into `out` (same length; `out` null for associated data).
bool update(EVP_CIPHER_CTX* ctx, bool encrypt, std::uint8_t* out, ByteView in) {
  // OpenSSL takes lengths as int, so long input goes in pieces of at most k_max_update_chunk.
  // Empty input makes no call, which is how absent associated data is skipped.
  while (!in.empty()) {
    int chunk = static_cast<int>(std::min(in.size(), detail::k_max_update_chunk));
    int written = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &written, in.data(), chunk)
                     : EVP_DecryptUpdate(ctx, out, &written, in.data(), chunk);
    // Both ciphers give out as many bytes as they take in, so a different count is a failure.
    // Associated data produces no output, so its count is not compared.
    if (ok != 1 || (out != nullptr && written != chunk)) return false;
    in = in.subspan(static_cast<std::size_t>(chunk));
    // A null pointer must stay null: once advanced, it would make OpenSSL treat the next piece of
    // associated data as text and write output.
    if (out != nullptr) out += chunk;
  }
  return true;
}

// Returns a context ready for associated data or text, or null when a step fails; callers turn
// null into cipher_error().
detail::OpensslPtr<EVP_CIPHER_CTX> start(const AeadCipher& aead, bool encrypt, ByteView key,
                                         ByteView nonce) {
  detail::OpensslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return ctx;
  const int enc = encrypt ? 1 : 0;
  // Initialised in two steps: the cipher must be chosen before its nonce length can be set, and
  // the nonce is read by that length, so key and nonce come last.
  if (EVP_CipherInit_ex(ctx.get(), aead.cipher(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc) != 1) {
    ctx.reset();
  }
  return ctx;
}

// Seals `plaintext` into `ciphertext` (as long as it) and `tag`.
Status seal_into(const AeadCipher& aead, ByteView key, ByteView nonce, ByteView plaintext,
                 ByteView aad, std::uint8_t* ciphertext, std::uint8_t* tag) {
  if (auto sizes = check_sizes(aead, key, nonce); !sizes) return Err(sizes.error());
  auto ctx = start(aead, true, key, nonce);
  if (!ctx) return Err(cipher_error(aead));
  // Neither cipher holds bytes back, so the final call should write nothing here; a non-zero
  // tail_length counts as failure.
  std::uint8_t tail[EVP_MAX_BLOCK_LENGTH];
  int tail_length = 0;
  // The order is fixed: associated data, plaintext, final call, then the tag, which does not exist
  // earlier. After a failure the ciphertext buffer may already be partly written.
  if (!update(ctx.get(), true, nullptr, aad) || !update(ctx.get(), true, ciphertext, plaintext) ||
      EVP_EncryptFinal_ex(ctx.get(), tail, &tail_length) != 1 || tail_length != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(k_aead_tag_size),
                          tag) != 1) {
    return Err(cipher_error(aead));
  }
  return {};
}

Status seal_appended_into(const AeadCipher& aead, ByteView key, ByteView nonce, ByteView plaintext,
                          ByteView aad, MutableByteView out) {
  // Checked here because seal_into() gets only bare pointers. For 100 bytes of plaintext, `out`
  // must be 116 bytes, with the tag starting at offset 100.
  if (out.size() != plaintext.size() + k_aead_tag_size) {
    return Err(size_error(aead, "output", plaintext.size() + k_aead_tag_size, out.size()));
  }
  return seal_into(aead, key, nonce, plaintext, aad, out.data(), out.data() + plaintext.size());
}

Result<SealedParts> seal(const AeadCipher& aead, ByteView key, ByteView nonce, ByteView plaintext,
                         ByteView aad) {
  SealedParts sealed{Bytes(plaintext.size()), {}};
  auto done =
      seal_into(aead, key, nonce, plaintext, aad, sealed.ciphertext.data(), sealed.tag.data());
  if (!done) return Err(std::move(done).error());
  return sealed;
}

Result<SecureBytes> open(const AeadCipher& aead, ByteView key, ByteView nonce, ByteView ciphertext,
                         ByteView tag, ByteView aad) {
  if (auto sizes = check_sizes(aead, key, nonce); !sizes) return Err(sizes.error());
  if (tag.size() != k_aead_tag_size) {
    return Err(size_error(aead, "tag", k_aead_tag_size, tag.size()));
  }
  auto ctx = start(aead, false, key, nonce);
  if (!ctx) return Err(cipher_error(aead));
  // The plaintext is released (and wiped) unread when the tag does not match.
  SecureBytes plaintext(ciphertext.size());
  std::uint8_t tail[EVP_MAX_BLOCK_LENGTH];
  int tail_length = 0;
  // OpenSSL takes the expected tag through a non-const pointer but only reads it.
  AeadTag expected{};
  // The size check above guarantees that the tag fits this array exactly.
  std::copy(tag.begin(), tag.end(), expected.begin());
  // The tag must be set before the final call, because that call compares it. Until it returns 1,
  // the bytes in `plaintext` are unauthenticated and must not leave this function.
  if (!update(ctx.get(), false, nullptr, aad) ||
      !update(ctx.get(), false, plaintext.data(), ciphertext) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(expected.size()),
                          expected.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), tail, &tail_length) != 1 || tail_length != 0) {
    // The returned detail is dropped, so a failed update and a failed tag check give the caller
    // the same text.
    detail::take_openssl_error();
    return Err(std::string(k_aead_open_failed));
  }
  return plaintext;
}

Result<Bytes> seal_appended(const AeadCipher& aead, ByteView key, ByteView nonce,
                            ByteView plaintext, ByteView aad) {
  // One block for both: appending the tag to the ciphertext would copy it.
  Bytes out(plaintext.size() + k_aead_tag_size);
  auto done = seal_appended_into(aead, key, nonce, plaintext, aad, out);
  if (!done) return Err(std::move(done).error());
  return out;
}

Result<SecureBytes> open_appended(const AeadCipher& aead, ByteView key, ByteView nonce,
                                  ByteView sealed, ByteView aad) {
  // open() checks these again, but doing it first means a wrong key size is named even when
  // `sealed` is too short.
  if (auto sizes = check_sizes(aead, key, nonce); !sizes) return Err(sizes.error());
  // Must come before the subtraction, which would wrap around for a shorter input. Exactly 16
  // bytes is accepted and opened as an empty ciphertext plus its tag.
  if (sealed.size() < k_aead_tag_size) return Err(std::string(k_aead_open_failed));
  std::size_t body = sealed.size() - k_aead_tag_size;
  // With 48 sealed bytes, `body` is 32: the first 32 are ciphertext and the last 16 the tag.
  return open(aead, key, nonce, sealed.first(body), sealed.subspan(body), aad);
}

}  // namespace

Result<SealedParts> aes256_gcm_encrypt_parts(ByteView key, ByteView nonce, ByteView plaintext,
                                             ByteView aad) {
  return seal(k_gcm, key, nonce, plaintext, aad);
}
Result<SecureBytes> aes256_gcm_decrypt_parts(ByteView key, ByteView nonce, ByteView ciphertext,
                                             ByteView tag, ByteView aad) {
  return open(k_gcm, key, nonce, ciphertext, tag, aad);
}
Result<Bytes> aes256_gcm_encrypt(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
  return seal_appended(k_gcm, key, nonce, plaintext, aad);
}
Status aes256_gcm_encrypt_into(ByteView key, ByteView nonce, ByteView plaintext,
                               MutableByteView sealed, ByteView aad) {
  // The argument order changes here: `aad` comes last in the public function so it can have a
  // default, but before the output in the helper.
  return seal_appended_into(k_gcm, key, nonce, plaintext, aad, sealed);
}
Result<SecureBytes> aes256_gcm_decrypt(ByteView key, ByteView nonce, ByteView sealed,
                                       ByteView aad) {
  return open_appended(k_gcm, key, nonce, sealed, aad);
}

// Defined here because the header only forward-declares the context type and does not include
// OpenSSL.
void Aes256GcmSealer::ContextFree::operator()(evp_cipher_ctx_st* context) const {
  EVP_CIPHER_CTX_free(context);
}

Result<Aes256GcmSealer> Aes256GcmSealer::start(ByteView key, ByteView nonce) {
  if (auto sizes = check_sizes(k_gcm, key, nonce); !sizes) return Err(sizes.error());
  // The qualified name is needed: inside this member, plain `start` would find
  // Aes256GcmSealer::start itself.
  auto context = ::corvane::crypto::start(k_gcm, true, key, nonce);
  if (!context) return Err(cipher_error(k_gcm));
  // release() gives up the helper's ownership, and the new pointer with ContextFree takes it over
  // at once.
  return Aes256GcmSealer(std::unique_ptr<evp_cipher_ctx_st, ContextFree>(context.release()));
}

Status Aes256GcmSealer::update(ByteView plaintext, MutableByteView ciphertext) {
  // A null context_ marks a sealer that finish() has emptied or that was moved from.
  if (!context_) return Err(std::string(k_gcm.name) + " sealer is finished");
  if (ciphertext.size() != plaintext.size()) {
    return Err(size_error(k_gcm, "output", plaintext.size(), ciphertext.size()));
  }
  // The context keeps its position in the key stream, so pieces need not be whole blocks: 5 bytes
  // and then 11 give the same ciphertext as 16 at once.
  if (!crypto::update(context_.get(), true, ciphertext.data(), plaintext))
    return Err(cipher_error(k_gcm));
  return {};
}

Result<AeadTag> Aes256GcmSealer::finish() {
  if (!context_) return Err(std::string(k_gcm.name) + " sealer is finished");
  // Taking the context out first ends the sealer whether or not the steps below succeed. It is
  // freed on return, and later calls find null.
  const auto context = std::move(context_);
  std::uint8_t tail[EVP_MAX_BLOCK_LENGTH];
  int tail_length = 0;
  AeadTag tag{};
  if (EVP_EncryptFinal_ex(context.get(), tail, &tail_length) != 1 || tail_length != 0 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1) {
    return Err(cipher_error(k_gcm));
  }
  return tag;
}

Result<SealedParts> chacha20_poly1305_encrypt_parts(ByteView key, ByteView nonce,
                                                    ByteView plaintext, ByteView aad) {
  return seal(k_chacha, key, nonce, plaintext, aad);
}
Result<SecureBytes> chacha20_poly1305_decrypt_parts(ByteView key, ByteView nonce,
                                                    ByteView ciphertext, ByteView tag,
                                                    ByteView aad) {
  // A 15-byte tag gets a size message from open(), not k_aead_open_failed, which is kept for input
  // of the right sizes.
  return open(k_chacha, key, nonce, ciphertext, tag, aad);
}
Result<Bytes> chacha20_poly1305_encrypt(ByteView key, ByteView nonce, ByteView plaintext,
                                        ByteView aad) {
  return seal_appended(k_chacha, key, nonce, plaintext, aad);
}
Status chacha20_poly1305_encrypt_into(ByteView key, ByteView nonce, ByteView plaintext,
                                      MutableByteView sealed, ByteView aad) {
  return seal_appended_into(k_chacha, key, nonce, plaintext, aad, sealed);
}
Result<SecureBytes> chacha20_poly1305_decrypt(ByteView key, ByteView nonce, ByteView sealed,
                                              ByteView aad) {
  // Expects the layout seal_appended() writes, with the tag in the last 16 bytes.
  return open_appended(k_chacha, key, nonce, sealed, aad);
}

}  // namespace corvane::crypto
