#pragma once
// The position after a history page's last row, handed to the front end only as an opaque
// text, and the query identity that ties a cursor to the query that made it.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "records/history/history_query.hpp"
#include "records/record.hpp"

namespace corvane::records {

// Untagged: a JSON integer, a JSON string or {"name", "timestamp"}, tried in this order.
struct SqlCursorKey {
  struct AlarmName {
    std::string name;
    std::int64_t timestamp = 0;
    bool operator==(const AlarmName&) const = default;
  };
  std::variant<std::int64_t, std::string, AlarmName> value;
  bool operator==(const SqlCursorKey&) const = default;
};

inline auto describe_record(std::type_identity<SqlCursorKey::AlarmName>) {
  using R = SqlCursorKey::AlarmName;
  return record<R>("AlarmName", field("name", &R::name), field("timestamp", &R::timestamp));
}

template <>
struct Codec<SqlCursorKey> {
  static ReadResult<SqlCursorKey> read(Reader& r);
  static void write(Writer& w, const SqlCursorKey& key);
};

struct HistoryCursor {
  std::string generation;
  std::string identity;
  SqlCursorKey key;
  std::string row_id;
  bool operator==(const HistoryCursor&) const = default;
};

inline auto describe_record(std::type_identity<HistoryCursor>) {
  using R = HistoryCursor;
  return record<R>("HistoryCursor", field("generation", &R::generation),
                   field("identity", &R::identity), field("key", &R::key),
                   field("rowId", &R::row_id));
}

// The compact text with keys generation, identity, key, rowId.
std::string encode_history_cursor(const HistoryCursor& cursor);

// Reads a cursor text (white space may follow it); any failure is "Invalid history cursor".
Result<HistoryCursor> decode_history_cursor(std::string_view text);

// Lower-case hex SHA-256 of the compact array [filter, sort, direction, locale or null,
// additionalAlarms], the filter's keys in its declared order and the alarms' object keys in
// byte order.
std::string history_query_identity(const HistoryQuery& query);

}  // namespace corvane::records
