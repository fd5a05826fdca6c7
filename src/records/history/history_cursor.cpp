#include "records/history/history_cursor.hpp"

#include <array>
#include <memory>

#include <openssl/evp.h>

#include "records/adjacent_untagged.hpp"

namespace corvane::records {
namespace {

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

ReadResult<SqlCursorKey> Codec<SqlCursorKey>::read(Reader& r) {
  return read_untagged<SqlCursorKey>(r, "SqlCursorKey", try_variant<SqlCursorKey, std::int64_t>,
                                     try_variant<SqlCursorKey, std::string>,
                                     try_variant<SqlCursorKey, SqlCursorKey::AlarmName>);
}

void Codec<SqlCursorKey>::write(Writer& w, const SqlCursorKey& key) {
  std::visit([&](const auto& v) { Codec<std::remove_cvref_t<decltype(v)>>::write(w, v); },
             key.value);
}

std::string encode_history_cursor(const HistoryCursor& cursor) { return to_compact(cursor); }

Result<HistoryCursor> decode_history_cursor(std::string_view text) {
  auto cursor = from_text<HistoryCursor>(text);
  if (!cursor) return Err("Invalid history cursor");
  return std::move(*cursor);
}

std::string history_query_identity(const HistoryQuery& query) {
  std::string text = "[";
  text += to_compact(query.filter);
  text += ',';
  text += to_compact(query.sort);
  text += ',';
  text += to_compact(query.direction);
  text += ',';
  text += to_compact(query.locale);
  text += ',';
  text += to_compact(query.additional_alarms);
  text += ']';
  return sha256_hex(text);
}

}  // namespace corvane::records
