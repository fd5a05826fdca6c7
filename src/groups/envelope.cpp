#include "groups/envelope.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/random.hpp"
#include "groups/text_util.hpp"
#include "platform/utf8.hpp"

namespace corvane::groups {

namespace {

constexpr std::string_view k_no_groups_key =
    "groups key not initialized; call ensure_groups_key first";

Result<std::string> open_envelope(crypto::ByteView key, std::string_view text) {
  auto decoded = base64_decode(text);
  if (!decoded) return Err(fmt::format("base64 decode failed: {}", decoded.error()));
  if (decoded->size() <= crypto::k_aead_nonce_size) return Err("ciphertext too short for v2");
  const crypto::ByteView all(*decoded);
  auto plain = crypto::aes256_gcm_decrypt(key, all.first(crypto::k_aead_nonce_size),
                                          all.subspan(crypto::k_aead_nonce_size));
  if (!plain) return Err(fmt::format("groups decrypt failed: {}", plain.error()));
  std::string out(plain->text());
  if (auto bad = platform::utf8_error(out)) return Err(fmt::format("utf8 failed: {}", *bad));
  return out;
}

}  // namespace

bool is_plain_json(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  return first != std::string_view::npos && text[first] == '{';
}

Result<std::string> encrypt_groups_data(const KeyCell& key, std::string_view plaintext) {
  const auto k = key.key();
  if (!k) return Err(std::string(k_no_groups_key));
  // nonce || ciphertext || tag, sealed in place: the text is megabytes at 10,000 devices.
  crypto::Bytes all(crypto::k_aead_nonce_size + plaintext.size() + crypto::k_aead_tag_size);
  const crypto::MutableByteView whole(all);
  if (auto st = crypto::fill_random(whole.first(crypto::k_aead_nonce_size)); !st)
    return Err(fmt::format("groups encrypt failed: {}", st.error()));
  auto sealed = crypto::aes256_gcm_encrypt_into(*k, whole.first(crypto::k_aead_nonce_size),
                                                crypto::as_bytes(plaintext),
                                                whole.subspan(crypto::k_aead_nonce_size));
  if (!sealed) return Err(fmt::format("groups encrypt failed: {}", sealed.error()));
  return base64_encode(all);
}

Result<std::string> decrypt_groups_data(const KeyCell& key, std::string_view text) {
  if (is_plain_json(text)) return std::string(text);
  const auto k = key.key();
  if (!k) return Err(std::string(k_no_groups_key));
  return open_envelope(*k, text);
}

std::optional<std::string> decrypt_with_legacy_key(const KeyCell& legacy, std::string_view text) {
  const auto k = legacy.key();
  if (!k) return std::nullopt;
  if (is_plain_json(text)) return std::string(text);
  auto plain = open_envelope(*k, text);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

}  // namespace corvane::groups
