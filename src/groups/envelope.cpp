/*
 * Seals the groups text with AES-256-GCM into one base64 line of nonce, ciphertext and tag, and
 * opens such lines again. The key comes from a KeyCell, and sealing fails while that cell has
 * none. decrypt_groups_data passes plain JSON through even without a key, so unencrypted groups
 * data can still be read. It reports failures as errors, while decrypt_with_legacy_key turns them
 * into none.
 */
#include "groups/envelope.hpp"

#include <algorithm>
#include <array>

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
  // Text no longer than the nonce has no room for ciphertext or tag, and the two slices below rely
  // on this length.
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

// Looks only at the first character after white space. Base64 has no '{', so a sealed line is
// never taken for JSON.
bool is_plain_json(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  return first != std::string_view::npos && text[first] == '{';
}

Result<std::string> encrypt_groups_data(const KeyCell& key, std::string_view plaintext) {
  std::string line;
  if (auto st = encrypt_groups_data_into(key, plaintext, line); !st) return Err(st.error());
  return line;
}

// `line` is filled while the pieces are sealed, so its content counts only when the call succeeds.
// Each call draws a new random nonce, which GCM must not reuse under one key.
Status encrypt_groups_data_into(const KeyCell& key, std::string_view plaintext, std::string& line) {
  const auto k = key.key();
  if (!k) return Err(std::string(k_no_groups_key));
  const auto failed = [](const std::string& why) {
    return Err(fmt::format("groups encrypt failed: {}", why));
  };
  // The text of nonce || ciphertext || tag, sealed and encoded a piece at a time straight
  // into the line: at 10,000 devices the text is megabytes, and a piece still in the cache
  // is encoded at once. Pieces are whole groups of three bytes, so their encodings join up.
  constexpr std::size_t k_piece = 3 * 16 * 1024;
  std::array<std::uint8_t, crypto::k_aead_nonce_size> nonce{};
  if (auto st = crypto::fill_random(nonce); !st) return failed(st.error());
  auto sealer = crypto::Aes256GcmSealer::start(*k, nonce);
  if (!sealer) return failed(sealer.error());
  line.resize(base64_encoded_size(nonce.size() + plaintext.size() + crypto::k_aead_tag_size));
  char* out = base64_encode_into(nonce, line.data());
  // Leaves room for the tag behind a last piece of full size.
  crypto::Bytes piece(k_piece + crypto::k_aead_tag_size);
  auto rest = crypto::as_bytes(plaintext);
  for (;;) {
    // For 100,000 bytes the pieces are 49,152, 49,152 and 1,696. Empty text still makes one pass
    // with size 0, which writes the tag.
    const std::size_t size = std::min(rest.size(), k_piece);
    const crypto::MutableByteView sealed(piece.data(), size);
    if (auto st = sealer->update(rest.first(size), sealed); !st) return failed(st.error());
    rest = rest.subspan(size);
    if (rest.empty()) {
      // The last piece carries the tag.
      auto tag = sealer->finish();
      if (!tag) return failed(tag.error());
      std::copy(tag->begin(), tag->end(), piece.begin() + static_cast<std::ptrdiff_t>(size));
      out = base64_encode_into(crypto::ByteView(piece.data(), size + tag->size()), out);
      break;
    }
    out = base64_encode_into(sealed, out);
  }
  return {};
}

Result<std::string> decrypt_groups_data(const KeyCell& key, std::string_view text) {
  if (is_plain_json(text)) return std::string(text);
  const auto k = key.key();
  if (!k) return Err(std::string(k_no_groups_key));
  return open_envelope(*k, text);
}

// The key is checked before the JSON test, so without a legacy key even plain JSON gives none.
std::optional<std::string> decrypt_with_legacy_key(const KeyCell& legacy, std::string_view text) {
  const auto k = legacy.key();
  if (!k) return std::nullopt;
  if (is_plain_json(text)) return std::string(text);
  auto plain = open_envelope(*k, text);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

}  // namespace corvane::groups
