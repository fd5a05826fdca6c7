/*
 * Converts history cursors to and from compact JSON text and hashes a query into its identity. The
 * cursor's key has its own codec, because it may hold any of three alternatives and writes no tag
 * to say which.
 */
#include "records/history/history_cursor.hpp"

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "records/adjacent_untagged.hpp"

namespace corvane::records {

ReadResult<SqlCursorKey> Codec<SqlCursorKey>::read(Reader& r) {
  return read_untagged<SqlCursorKey>(r, "SqlCursorKey", try_variant<SqlCursorKey, std::int64_t>,
                                     try_variant<SqlCursorKey, std::string>,
                                     try_variant<SqlCursorKey, SqlCursorKey::AlarmName>);
}

void Codec<SqlCursorKey>::write(Writer& w, const SqlCursorKey& key) {
  // Writes just the held alternative with its own codec; `read` recovers it by trying the variants
  // in turn.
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
  // The order and spelling of these parts feed the hash, so changing either gives the same query a
  // different identity.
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
  return hex_encode(crypto::sha256(crypto::as_bytes(text)));
}

}  // namespace corvane::records
