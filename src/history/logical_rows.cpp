/*
 * Derives the searchable columns of logical_rows from row objects and rebuilds the alarm rows from
 * raw events. The rebuild reads the events in time order within one transaction and passes each to
 * rebuild_one, which either closes an incident written earlier in the pass or writes a new row.
 * Both paths end in write_logical_row, so the columns and the JSON in data stay in step. Audit
 * rows are not built here, only counted. A cancel or error before the commit rolls back the whole
 * pass.
 */
#include "history/logical_rows.hpp"

#include <fmt/format.h>

#include "history/history_db.hpp"
#include "history/history_rules.hpp"
#include "history/history_text.hpp"
#include "history/history_values.hpp"
#include "history/unicode_text.hpp"

namespace corvane::history {
namespace {

constexpr std::string_view k_insert_row =
    "INSERT OR REPLACE INTO logical_rows(row_id,ts_ms,sort_name,filter_day,export_day,"
    "analytic_day,hour,level,user,client,name,alarm_id,topic,raised_at,cleared_at,restart,data,"
    "search_name,user_fold,client_fold) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20)";

// Topics match when they are equal or when either side is empty. A clear that carries a raise time
// matches that exact raised_at, even on a row that already has a clear time. A clear without one
// takes the newest row that is still uncleared and started no later than the clear: with open
// raises at 09:00 and 10:00, a clear at 10:30 ends the one from 10:00.
constexpr std::string_view k_find_open_incident =
    "SELECT data FROM logical_rows WHERE alarm_id=?1 AND (topic=?2 OR ?2='' OR topic='') "
    "AND restart=0 "
    "AND raised_at!='' AND ((?3!='' AND raised_at=?3) OR (?3='' AND cleared_at='' AND "
    "ts_ms<=?4)) "
    "ORDER BY ts_ms DESC,row_id DESC LIMIT 1";

std::string text_of(const nlohmann::json& object, std::string_view key) {
  return json_text_or_empty(object, key);
}

std::int64_t integer_or_zero(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // The JSON library counts unsigned values as integers too, so they need their own range check:
    // 9223372036854775808 is one above INT64_MAX and gives 0 instead of wrapping to a negative
    // number. Fractions such as 5.0 are not integers and also give 0.
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
  }
  return 0;
}

// Each UTF-16 code unit of the text as four lower-case hexadecimal digits.
std::string utf16_hex(std::string_view text) {
  std::string out;
  for_each_code_point(text, [&](char32_t c) {
    // Code points above U+FFFF become a surrogate pair. U+1F600 leaves v = 0xF600, whose upper
    // bits give d83d and lower ten bits de00. With four digits for each unit, comparing two
    // results as plain text orders them by UTF-16 code unit.
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      out += fmt::format("{:04x}{:04x}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    } else {
      out += fmt::format("{:04x}", static_cast<std::uint32_t>(c));
    }
  });
  return out;
}

struct Columns {
  std::string name;
  std::string start;
  std::string end;
};

// Picks the name and the two times that the day, hour and sort columns are built from. An alarm
// starts at its raise, or at its clear when no raise is known, and a restart starts at its own
// timestamp. The end falls back to the start, so an alarm that is still open has the same time for
// both.
Columns derive_columns(const nlohmann::json& row, bool alarm) {
  Columns c;
  if (alarm) {
    c.name = text_of(row, "name");
    const auto& restart = member_or_null(row, "restart");
    const std::string raised = text_of(row, "raisedAt");
    if (restart.is_boolean() && restart.get<bool>()) {
      c.start = text_of(row, "timestamp");
    } else {
      c.start = raised.empty() ? text_of(row, "clearedAt") : raised;
    }
    const std::string cleared = text_of(row, "clearedAt");
    c.end = cleared.empty() ? c.start : cleared;
  } else {
    c.name = text_of(member_or_null(row, "changes"), "ptName");
    c.start = text_of(row, "time");
    c.end = c.start;
  }
  return c;
}

Status bind_all(Statement& statement, const std::vector<SqlValue>& values) {
  // SQLite numbers parameters from 1, so the vector's order must match ?1, ?2 and so on in the
  // statement.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto bound = statement.bind_value(static_cast<int>(i + 1), values[i]); !bound)
      return Err(history_sqlite_error(bound.error()));
  }
  return {};
}

// The open incident that a clear ends, as its row object, or none.
Result<std::optional<nlohmann::json>> find_open_incident(HistoryConnection& db, std::int64_t id,
                                                         const std::string& topic,
                                                         const std::string& raised,
                                                         const std::string& cleared) {
  auto find = db.prepare(k_find_open_incident);
  if (!find) return Err(find.error());
  // Values are in the order of the statement's ?1 to ?4. The clear time is bound in milliseconds
  // because it is compared with ts_ms, while the raise time is compared as text.
  if (auto bound = bind_all(**find, {id, topic, raised, history_ms_or_zero(cleared)}); !bound)
    return Err(bound.error());
  auto stepped = (*find)->step();
  if (!stepped) return Err(history_sqlite_error(stepped.error()));
  if (*stepped == StepResult::done) return std::optional<nlohmann::json>();
  auto row = parse_one_json_value((*find)->column_text(0));
  if (!row || !row->is_object())
    return Err(history_json_error("stored logical row is not a JSON object"));
  return std::optional<nlohmann::json>(std::move(*row));
}

// One raw event's part in the rebuild.
Status rebuild_one(HistoryConnection& db, const std::string& raw, const std::string& identity) {
  auto record = parse_one_json_value(raw);
  if (!record) return Err(history_json_error("stored raw event is not valid JSON"));
  const bool restart = text_of(*record, "alarmEvent") == "SystemRestart";
  const std::int64_t id = alarm_id_of(*record);
  if (id == 0 && !restart) return {};
  const std::string raised = text_of(*record, "raisedAt");
  const std::string cleared = text_of(*record, "clearedAt");
  const std::string topic = text_of(*record, "topic");
  bool unmatched = false;
  if (text_of(*record, "alarmEvent") == "Cleared") {
    auto open = find_open_incident(db, id, topic, raised, cleared);
    if (!open) return Err(open.error());
    // Only clearedAt changes, and the row keeps its rowId, so the write replaces the open incident
    // instead of adding a second row.
    if (*open) {
      (**open)["clearedAt"] = cleared;
      return write_logical_row(db, **open);
    }
    // No raise was found, so the clear gets a row of its own, with an empty raisedAt and a key
    // built from the clear time.
    unmatched = true;
  }
  // A row needs both a name and a level. This check comes after the matching, so a clear that
  // lacks them can still end its incident.
  if (!restart && (text_of(*record, "alarmName").empty() || text_of(*record, "level").empty()))
    return {};
  // A restart is keyed by the raw event's identity, since it may have no alarmID. Raises with the
  // same id, topic and raise time share a key and collapse into one row.
  const std::string key =
      restart ? identity : alarm_row_key(id, topic, unmatched ? cleared : raised, unmatched);
  nlohmann::json row;
  row["kind"] = "alarm";
  row["rowId"] = "alarm:" + key;
  row["id"] = id;
  row["name"] = restart ? std::string("System Restart") : text_of(*record, "alarmName");
  row["level"] = restart ? std::string("SystemRestart") : text_of(*record, "level");
  row["description"] = text_of(*record, restart ? "dispString" : "stringDisp");
  row["topic"] = topic;
  row["raisedAt"] = unmatched ? std::string() : raised;
  row["clearedAt"] = cleared;
  row["timestamp"] = text_of(*record, "timestamp");
  row["restart"] = restart;
  return write_logical_row(db, row);
}

Result<std::int64_t> rebuild_in_transaction(HistoryConnection& db, const HistoryDatabase& database,
                                            const std::atomic<bool>& cancel) {
  // With equal times, event_order puts a clear (1) after other events (0), so an alarm raised and
  // cleared in the same millisecond is still paired.
  if (database.kind() == "alarm") {
    auto events =
        db.db.prepare("SELECT raw,identity FROM raw_events ORDER BY ts_ms,event_order,id");
    if (!events) return Err(history_sqlite_error(events.error()));
    for (;;) {
      auto stepped = events->step();
      if (!stepped) return Err(history_sqlite_error(stepped.error()));
      if (*stepped == StepResult::done) break;
      if (auto canceled = import_canceled_error(cancel); !canceled) return Err(canceled.error());
      if (auto done = rebuild_one(db, events->column_text(0), events->column_text(1)); !done)
        return Err(done.error());
    }
  }
  // Last chance to cancel before the commit. This also covers audit histories, which never enter
  // the loop above.
  if (auto canceled = import_canceled_error(cancel); !canceled) return Err(canceled.error());
  auto count = count_logical_rows(db);
  if (!count) return count;
  if (auto committed = db.exec("COMMIT"); !committed) return Err(committed.error());
  return *count;
}

}  // namespace

// The JSON array keeps the parts apart, so topic "ab" with start "c" and topic "a" with start "bc"
// hash differently. The unmatched flag separates a raise from a lone clear at the same time.
// Changing the parts or their order changes the stored row ids.
std::string alarm_row_key(std::int64_t id, std::string_view topic, std::string_view start,
                          bool unmatched) {
  const nlohmann::json key = {id, topic, start, unmatched};
  return sha256_hex(compact_json(key));
}

std::int64_t alarm_id_of(const nlohmann::json& record) {
  return integer_or_zero(member_or_null(record, "alarmID"));
}

Status write_logical_row(HistoryConnection& connection, const nlohmann::json& row) {
  const bool alarm = text_of(row, "kind") == "alarm";
  const Columns c = derive_columns(row, alarm);
  // When the start can't be parsed, the row is still written, with time 0, hour -1 and an empty
  // analytic day.
  const auto start = parse_history_datetime(c.start);
  const nlohmann::json& source = member_or_null(row, "source");
  const std::string user = alarm ? std::string() : text_of(source, "user");
  const std::string client = alarm ? std::string() : text_of(source, "client");
  const auto& restart = member_or_null(row, "restart");
  const bool is_restart = restart.is_boolean() && restart.get<bool>();
  std::string analytic_day;
  if (start) {
    // Alarms keep the year, as in 03/07/2024, while audit rows hold just 03/07.
    analytic_day = alarm ? fmt::format("{:02}/{:02}/{:04}", start->month, start->day, start->year)
                         : fmt::format("{:02}/{:02}", start->month, start->day);
  }
  // The order must follow ?1 to ?20 in k_insert_row. The filter day comes from the end and the
  // export day from the start, so an alarm raised on the 1st and cleared on the 2nd is filtered
  // under the 2nd and exported under the 1st.
  const std::vector<SqlValue> values = {
      text_of(row, "rowId"),
      start ? history_ms(*start) : std::int64_t{0},
      alarm ? unicode_lower(c.name) : utf16_hex(c.name),
      history_day_text(c.end),
      history_day_text(c.start),
      analytic_day,
      start ? std::int64_t{start->hour} : std::int64_t{-1},
      text_of(row, "level"),
      user,
      client,
      c.name,
      alarm ? integer_or_zero(member_or_null(row, "id")) : std::int64_t{0},
      text_of(row, "topic"),
      text_of(row, "raisedAt"),
      text_of(row, "clearedAt"),
      std::int64_t{is_restart ? 1 : 0},
      compact_json(row),
      unicode_lower(c.name),
      unicode_lower(user),
      unicode_lower(client),
  };
  auto insert = connection.prepare(k_insert_row);
  if (!insert) return Err(insert.error());
  if (auto bound = bind_all(**insert, values); !bound) return bound;
  if (auto ran = (*insert)->run(); !ran) return Err(history_sqlite_error(ran.error()));
  return {};
}

Result<std::int64_t> count_logical_rows(HistoryConnection& connection) {
  auto count = connection.prepare("SELECT COUNT(*) FROM logical_rows");
  if (!count) return Err(count.error());
  auto stepped = (*count)->step();
  if (!stepped) return Err(history_sqlite_error(stepped.error()));
  // COUNT(*) yields exactly one row, even for an empty table, so the step result needs no check
  // for a missing row.
  return (*count)->column_int64(0);
}

Result<std::int64_t> rebuild_logical_rows(const HistoryDatabase& database,
                                          const std::atomic<bool>& cancel) {
  auto db = open_history_connection(database);
  if (!db) return Err(db.error());
  if (auto begun = db->exec("BEGIN DEFERRED"); !begun) return Err(begun.error());
  auto count = rebuild_in_transaction(*db, database, cancel);
  // Errors inside the transaction leave it open, so it is rolled back here and the earlier logical
  // rows remain as they were.
  if (!count) roll_back_open_transaction(*db);
  return count;
}

}  // namespace corvane::history
