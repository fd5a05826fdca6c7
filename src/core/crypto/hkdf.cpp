/*
 * Derives key material with HKDF over SHA-256. The full derivation and the expand step check their
 * arguments and then share one call into OpenSSL's EVP_KDF, differing in mode and salt, while the
 * extract step goes around it and computes a single HMAC. Output is written directly into
 * SecureBytes, and EVP_KDF failures come back as errors with the text of OpenSSL's queue.
 */
#include "core/crypto/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <string>
#include <vector>

#include "core/crypto/openssl_util.hpp"
#include "core/crypto/sha256.hpp"

namespace corvane::crypto {
namespace {

Status check_length(std::size_t length) {
  if (length == 0 || length > k_hkdf_sha256_max_length) {
    return Err("HKDF-SHA-256 output length must be 1 to 8160 bytes, not " + std::to_string(length));
  }
  return {};
}

// OSSL_PARAM wants non-const pointers for inputs it only reads.
void* param_data(ByteView bytes) {
  // Stands in for the null pointer an empty view may hold. The length passed beside it is 0, so
  // the byte is not read as input.
  static std::uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

Result<SecureBytes> derive(int mode, ByteView key, ByteView salt, ByteView info,
                           std::size_t length) {
  detail::OpensslPtr<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  // A failed fetch leads to a null context too, so the one test below covers both steps.
  detail::OpensslPtr<EVP_KDF_CTX> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx) return Err("HKDF-SHA-256 failed: " + detail::take_openssl_error());
  char digest[] = "SHA256";
  // The entries point at `mode`, `digest` and the caller's bytes without copying them, so all of
  // these must stay alive until EVP_KDF_derive returns.
  std::vector<OSSL_PARAM> params{
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, param_data(key), key.size()),
  };
  if (!salt.empty()) {
    params.push_back(
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, param_data(salt), salt.size()));
  }
  if (!info.empty()) {
    params.push_back(
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, param_data(info), info.size()));
  }
  // OpenSSL finds the end of the array by this marker, so it has to come after the optional salt
  // and info.
  params.push_back(OSSL_PARAM_construct_end());
  SecureBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params.data()) != 1) {
    return Err("HKDF-SHA-256 failed: " + detail::take_openssl_error());
  }
  return out;
}

}  // namespace

Result<SecureBytes> hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
  if (auto ok = check_length(length); !ok) return Err(ok.error());
  return derive(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, ikm, salt, info, length);
}

SecureBytes hkdf_sha256_extract(ByteView salt, ByteView ikm) {
  // Extract is one HMAC; doing it here keeps it infallible.
  return hmac_sha256_secret(salt, ikm);
}

Result<SecureBytes> hkdf_sha256_expand(ByteView prk, ByteView info, std::size_t length) {
  if (auto ok = check_length(length); !ok) return Err(ok.error());
  if (prk.size() < k_sha256_size) {
    return Err("HKDF-SHA-256 pseudorandom key must be at least 32 bytes, not " +
               std::to_string(prk.size()));
  }
  // Expansion uses no salt; the empty view keeps that parameter out of the list.
  return derive(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, length);
}

}  // namespace corvane::crypto
