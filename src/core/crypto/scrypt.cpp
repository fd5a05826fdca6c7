#include "core/crypto/scrypt.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <limits>
#include <string>

#include "core/crypto/openssl_util.hpp"

namespace corvane::crypto {
namespace {

constexpr std::uint64_t k_u64_max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > k_u64_max / a) return k_u64_max;
  return a * b;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > k_u64_max - a ? k_u64_max : a + b;
}

Status check(const ScryptParams& params, std::size_t length) {
  if (params.n < 2 || (params.n & (params.n - 1)) != 0) {
    return Err("scrypt N must be a power of two above 1, not " + std::to_string(params.n));
  }
  if (params.r == 0) return Err("scrypt r must be at least 1");
  if (params.p == 0) return Err("scrypt p must be at least 1");
  // RFC 7914: p <= (2^32 - 1) * 32 / (128 * r), which OpenSSL tightens to p * r < 2^30.
  if (std::uint64_t{params.p} * params.r >= (std::uint64_t{1} << 30)) {
    return Err("scrypt p * r must be below 2^30");
  }
  // N < 2^(128 * r / 8), as the RFC requires.
  if (16 * std::uint64_t{params.r} < 64 && params.n >= (std::uint64_t{1} << (16 * params.r))) {
    return Err("scrypt N must be below 2^(16 r)");
  }
  if (length == 0) return Err("scrypt output length must be at least 1 byte");
  std::uint64_t needed = scrypt_memory_needed(params);
  if (needed > k_scrypt_memory_limit) {
    return Err("scrypt parameters need " + std::to_string(needed) +
               " bytes of memory, more than the limit of " + std::to_string(k_scrypt_memory_limit));
  }
  return {};
}

void* param_data(ByteView bytes) {
  static std::uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

}  // namespace

std::uint64_t scrypt_memory_needed(const ScryptParams& params) {
  // What OpenSSL allocates: B of 128 r p bytes and V (with X and T) of 128 r (N + 2).
  std::uint64_t block = saturating_mul(128, params.r);
  return saturating_add(saturating_mul(block, params.p),
                        saturating_mul(block, saturating_add(params.n, 2)));
}

Result<SecureBytes> scrypt(ByteView password, ByteView salt, const ScryptParams& params,
                           std::size_t length) {
  if (auto ok = check(params, length); !ok) return Err(ok.error());
  detail::OpensslPtr<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr));
  detail::OpensslPtr<EVP_KDF_CTX> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx) return Err("scrypt failed: " + detail::take_openssl_error());
  std::uint64_t n = params.n;
  std::uint32_t r = params.r;
  std::uint32_t p = params.p;
  std::uint64_t maxmem = scrypt_memory_needed(params);
  OSSL_PARAM settings[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, param_data(password),
                                        password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, param_data(salt), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
      OSSL_PARAM_construct_end(),
  };
  SecureBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), settings) != 1) {
    return Err("scrypt failed: " + detail::take_openssl_error());
  }
  return out;
}

}  // namespace corvane::crypto
