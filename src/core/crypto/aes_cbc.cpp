/*
 * Encrypts and decrypts whole messages with AES-256-CBC, leaving the padding to OpenSSL. Both
 * directions check their sizes, set up a fresh context, pass the data through run() and finish
 * with a final call that deals with the last block. The bytes from run() and from the final call
 * together make up the result.
 */
#include "core/crypto/aes_cbc.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "core/crypto/openssl_util.hpp"

namespace corvane::crypto {
namespace {

// Must precede the init calls, which read 32 and 16 bytes through bare pointers.
Status check_sizes(ByteView key, ByteView iv) {
  if (key.size() != k_aes256_key_size) {
    return Err("AES-256-CBC key must be 32 bytes, not " + std::to_string(key.size()));
  }
  if (iv.size() != k_aes_block_size) {
    return Err("AES-256-CBC IV must be 16 bytes, not " + std::to_string(iv.size()));
  }
  return {};
}

std::string cipher_error() { return "AES-256-CBC failed: " + detail::take_openssl_error(); }

// Runs the cipher over all of `in` into `out`; `written` tells how many bytes came out.
bool run(EVP_CIPHER_CTX* ctx, bool encrypt, ByteView in, std::uint8_t* out, std::size_t& written) {
  written = 0;
  while (!in.empty()) {
    int chunk = static_cast<int>(std::min(in.size(), detail::k_max_update_chunk));
    int n = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out + written, &n, in.data(), chunk)
                     : EVP_DecryptUpdate(ctx, out + written, &n, in.data(), chunk);
    if (ok != 1) return false;
    // The output offset follows `n`, not `chunk`, because OpenSSL keeps unfinished blocks back:
    // encrypting 20 bytes gives 16 here, and the other 4 come out padded in the final call.
    written += static_cast<std::size_t>(n);
    in = in.subspan(static_cast<std::size_t>(chunk));
  }
  return true;
}

}  // namespace

Result<Bytes> aes256_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext) {
  if (auto sizes = check_sizes(key, iv); !sizes) return Err(sizes.error());
  detail::OpensslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1) {
    return Err(cipher_error());
  }
  // Rounds up to the next whole block, always adding at least one byte: 20 gives 32, 32 gives 48
  // and empty input gives 16.
  Bytes out(plaintext.size() + k_aes_block_size - plaintext.size() % k_aes_block_size);
  std::size_t written = 0;
  int last = 0;
  if (!run(ctx.get(), true, plaintext, out.data(), written) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &last) != 1 ||
      written + static_cast<std::size_t>(last) != out.size()) {
    return Err(cipher_error());
  }
  return out;
}

Result<SecureBytes> aes256_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext) {
  if (auto sizes = check_sizes(key, iv); !sizes) return Err(sizes.error());
  // Padding makes even an empty plaintext one block long, so an empty ciphertext cannot be valid.
  if (ciphertext.empty() || ciphertext.size() % k_aes_block_size != 0) {
    return Err("AES-256-CBC ciphertext must be a non-empty multiple of 16 bytes, not " +
               std::to_string(ciphertext.size()));
  }
  detail::OpensslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1) {
    return Err(cipher_error());
  }
  // OpenSSL holds the last block back until the final call, which checks the padding.
  SecureBytes plaintext(ciphertext.size());
  std::size_t written = 0;
  int last = 0;
  if (!run(ctx.get(), false, ciphertext, plaintext.data(), written)) return Err(cipher_error());
  if (EVP_DecryptFinal_ex(ctx.get(), plaintext.data() + written, &last) != 1) {
    detail::take_openssl_error();
    return Err("AES-256-CBC padding is invalid");
  }
  // Cuts off the padding: 48 bytes of ciphertext holding 40 of text give 32 from run() and 8 from
  // the final call.
  plaintext.resize(written + static_cast<std::size_t>(last));
  return plaintext;
}

}  // namespace corvane::crypto
