/*
 * Turns received history records into raw_events and, for audit records, into logical rows as
 * well. A day's payload is parsed, then its records pass one by one through intake_history_record,
 * which skips unusable ones and hands the rest to store_raw_events. Records, audit rows and the
 * day's imported mark share one transaction, so a day is stored whole or not at all. Alarm records
 * get no logical row here, since pairing raises with clears needs the events of all days. The
 * label and summary helpers produce the text shown for an audit change.
 */
#include "history/raw_events.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "history/history_rules.hpp"
#include "history/history_text.hpp"
#include "history/history_values.hpp"
#include "history/logical_rows.hpp"
#include "history/unicode_text.hpp"
#include "records/history/log_records.hpp"
#include "records/text_trim.hpp"

namespace corvane::history {
namespace {

using nlohmann::json;

bool has_schedule(const json& payload) {
  return payload.contains("WeeklySchedule") || payload.contains("DateRangeSchedule");
}

// The time at which the event itself happened, which orders the rebuild. A clear counts at its
// clear time, not at the raise it refers to.
std::string event_time_text(std::string_view kind, const json& record) {
  if (kind == "audit") return json_text_or_empty(record, "time");
  const std::string event = json_text_or_empty(record, "alarmEvent");
  if (event == "Cleared") return json_text_or_empty(record, "clearedAt");
  if (event == "SystemRestart") return json_text_or_empty(record, "timestamp");
  return json_text_or_empty(record, "raisedAt");
}

// The first non-empty time in a fixed order, whatever the event. A clear raised at 10:00 and
// cleared at 10:30 gets 10:00 here, but 10:30 from event_time_text.
std::string legacy_time_text(std::string_view kind, const json& record) {
  if (kind == "audit") return json_text_or_empty(record, "time");
  for (const char* key : {"raisedAt", "clearedAt"}) {
    std::string text = json_text_or_empty(record, key);
    if (!text.empty()) return text;
  }
  return json_text_or_empty(record, "timestamp");
}

// Audit records that agree in these four members count as the same event, even if other members
// differ. A missing member is hashed as null, and the JSON library sorts object keys, so the order
// of members in the input doesn't matter.
std::string audit_identity(const json& record) {
  json key = json::object();
  for (const char* member : {"changes", "date", "source", "time"})
    key[member] = member_or_null(record, member);
  return sha256_hex(compact_json(key));
}

json audit_row(const json& record, const std::string& identity, std::size_t position,
               const json& change) {
  const json& source = member_or_null(record, "source");
  json row;
  row["kind"] = "audit";
  // The position tells apart the rows of one record: a record with three changes gives ids ending
  // in 0, 1 and 2.
  row["rowId"] = fmt::format("audit:{}:{}", identity, position);
  row["changes"] = {{"topic", json_text_or_empty(change, "topic")},
                    {"ptName", audit_change_label(change)},
                    {"payload", audit_change_summary(change)}};
  row["source"] = json::object();
  for (const char* key : {"user", "userRank", "client", "clientAddress", "version"})
    row["source"][key] = json_text_or_empty(source, key);
  row["time"] = json_text_or_empty(record, "time");
  const json& date = member_or_null(record, "date");
  row["date"] = date.is_string() ? date : json();
  return row;
}

// The change's payload, a JSON text read as its value.
json change_payload(const json& change) {
  return expand_embedded_json(member_or_null(change, "payload"));
}

// Tries the most telling text first: an action with its user, then a schedule, then up to four
// plain values, and last the names of up to three keys. Keys come in sorted order, not in the
// order of the input.
std::string object_summary(const json& payload) {
  const auto& action = member_or_null(payload, "action");
  const std::string a = action.is_string() ? humanize_identifier(action.get<std::string>()) : "";
  if (!a.empty()) {
    // A targetUser takes precedence over user whenever it is present. If the chosen one has no
    // username, the action stands alone.
    const json& target =
        payload.contains("targetUser") ? payload["targetUser"] : member_or_null(payload, "user");
    const std::string user(records::trim_white_space(json_text_or_empty(target, "username")));
    return user.empty() ? a : fmt::format("{}: {}", a, user);
  }
  if (has_schedule(payload)) return "Schedule updated";
  std::vector<std::string> entries;
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) {
    // Keys judged sensitive are left out of both lists, so neither their names nor their values
    // enter the parts built from these lists. If no other key remains, the generic text below is
    // used.
    if (is_sensitive_history_key(key)) continue;
    keys.push_back(key);
    if (value.is_boolean() || value.is_number() || value.is_string())
      entries.push_back(fmt::format("{}: {}", humanize_identifier(key), history_value_text(value)));
  }
  if (!entries.empty()) {
    const std::size_t shown = std::min<std::size_t>(entries.size(), 4);
    std::string joined = fmt::format(
        "{}",
        fmt::join(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(shown), "; "));
    // With six plain values, four are shown, followed by "; more updated"; with exactly four,
    // nothing is appended.
    return entries.size() >= 5 ? joined + "; more updated" : joined;
  }
  // Reached when no key holds a plain value, for example when all are nested objects or null.
  if (keys.empty()) return "Configuration updated";
  std::vector<std::string> names;
  for (std::size_t i = 0; i < keys.size() && i < 3; ++i)
    names.push_back(humanize_identifier(keys[i]));
  return fmt::format("{} updated", fmt::join(names, ", "));
}

// Compares the second white-space separated word of the two times: "23:58 03/01" against "00:05
// 03/02" gives a warning. A raise time with fewer than two words is ignored, but an
// acknowledgement time with fewer than two is logged as a mismatch.
void warn_cross_day_acknowledgement(const json& record) {
  if (json_text_or_empty(record, "alarmEvent") != "Acked") return;
  const std::string raised = json_text_or_empty(record, "raisedAt");
  const std::string acked = json_text_or_empty(record, "ackedAt");
  const auto raised_words = records::split_white_space(raised);
  if (raised_words.size() < 2) return;
  const auto acked_words = records::split_white_space(acked);
  if (acked_words.size() >= 2 && acked_words[1] == raised_words[1]) return;
  const json& id = member_or_null(record, "alarmID");
  log::warn(k_history_target,
            "[HISTORY] Cross-day acknowledgement alarmID={} alarmName={} raisedAt={} ackedAt={}",
            record.contains("alarmID") ? compact_json(id) : "null",
            json_text_or_empty(record, "alarmName"), raised, acked);
}

// Answers why a record can't be stored, or nothing when it can. The texts are string literals, so
// the view stays valid after the return. Acknowledgements have no place among the accepted alarm
// events and are therefore skipped.
std::optional<std::string_view> rejection(std::string_view kind, const json& record) {
  if (!record.is_object()) return "record must be an object";
  if (kind == "audit") {
    if (member_or_null(record, "changes").is_array()) return std::nullopt;
    return "audit record is missing changes";
  }
  const std::string event = json_text_or_empty(record, "alarmEvent");
  if (event == "Raised" || event == "Cleared" || event == "SystemRestart") return std::nullopt;
  return "unknown alarm event";
}

// JSON itself allows just space, tab, line feed and carriage return around a value, so the wider
// set of characters is cut off before parsing.
bool is_trimmed_payload_point(char32_t c) {
  return records::is_unicode_white_space(c) || c == U'\uFEFF' || c == U'\0';
}

Result<MqttDayOutcome> store_mqtt_day(const HistoryDatabase& database, HistoryConnection& db,
                                      std::string_view day, const json& value, bool has_padding,
                                      const std::atomic<bool>& cancel) {
  // Checked inside the transaction that later sets the mark. A day already present gives stored
  // false, which tells the caller not to count it.
  auto imported = history_day_imported(db, day);
  if (!imported) return Err(imported.error());
  if (*imported) return MqttDayOutcome{false, 0};
  InputRecovery recovery;
  MqttDayOutcome outcome{true, 0};
  const auto take = [&](const json& record, std::uint64_t number) -> Status {
    if (auto canceled = import_canceled_error(cancel); !canceled) return canceled;
    // The count grows by newly inserted events, so duplicates and skipped records add 0.
    auto stored = intake_history_record(database, db, record, recovery, number, has_padding);
    if (!stored) return Err(stored.error());
    outcome.count += *stored;
    return {};
  };
  // An array is taken as a list of records numbered from 1, and any other value as a single record
  // with number 1.
  if (value.is_array()) {
    std::uint64_t number = 0;
    for (const auto& record : value) {
      if (auto taken = take(record, ++number); !taken) return Err(taken.error());
    }
  } else if (auto taken = take(value, 1); !taken) {
    return Err(taken.error());
  }
  // Runs after the last record, when the skipped and accepted ones are all known. An error here
  // leaves the day unmarked and nothing committed.
  if (auto recovered = recover_history_input(recovery, database.kind(), day); !recovered)
    return Err(recovered.error());
  if (auto marked = mark_day_imported(db, day); !marked) return Err(marked.error());
  if (auto canceled = import_canceled_error(cancel); !canceled) return Err(canceled.error());
  if (auto committed = db.exec("COMMIT"); !committed) return Err(committed.error());
  return outcome;
}

}  // namespace

// Falls back step by step: a non-blank ptName, the payload's action, a schedule, the last
// non-empty part of the topic, and finally a fixed text.
std::string audit_change_label(const json& change) {
  const json& name = member_or_null(change, "ptName");
  if (name.is_string()) {
    const auto trimmed = records::trim_white_space(name.get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const json payload = change_payload(change);
  if (payload.is_object()) {
    const json& action = member_or_null(payload, "action");
    if (action.is_string()) return humanize_identifier(action.get<std::string>());
    if (has_schedule(payload)) return "Schedule Updated";
  }
  const std::string topic_text = json_text_or_empty(change, "topic");
  std::string_view topic = topic_text;
  std::string_view last;
  while (!topic.empty()) {
    const auto slash = topic.find('/');
    const auto piece = topic.substr(0, slash);
    // Empty parts are passed over, so "site/fan/" gives "fan" although it ends in a slash.
    if (!piece.empty()) last = piece;
    if (slash == std::string_view::npos) break;
    topic.remove_prefix(slash + 1);
  }
  return last.empty() ? "Configuration Changed" : humanize_identifier(last);
}

// A payload that is missing, null or an empty string shows as "--".
std::string audit_change_summary(const json& change) {
  const json payload = change_payload(change);
  if (payload.is_null() || (payload.is_string() && payload.get_ref<const std::string&>().empty()))
    return "--";
  if (payload.is_array()) {
    std::vector<std::string> texts;
    bool updated = false;
    for (const auto& element : payload) {
      texts.push_back(history_value_text(element));
      updated = updated || texts.back() == "Updated";
    }
    // Up to four elements are listed one by one, unless one of them has no better text than
    // "Updated". Five elements give "5 items updated".
    if (payload.size() <= 4 && !updated) return fmt::format("{}", fmt::join(texts, ", "));
    return fmt::format("{} items updated", payload.size());
  }
  if (payload.is_object()) return object_summary(payload);
  return history_value_text(payload);
}

Result<std::int64_t> intake_history_record(const HistoryDatabase& database,
                                           HistoryConnection& transaction, const json& record,
                                           InputRecovery& recovery, std::uint64_t line,
                                           bool has_padding) {
  // Must come before the rejection, because an acknowledgement is turned away there and would
  // never be logged.
  warn_cross_day_acknowledgement(record);
  if (auto reason = rejection(database.kind(), record)) {
    // A skipped record is not an error: it is noted with its number and reason, and the import
    // goes on with a count of 0.
    recovery.skip(line, *reason, compact_json(record));
    return std::int64_t{0};
  }
  recovery.accept(has_padding);
  return store_raw_events(transaction, database.kind(), record);
}

// Answers 1 for a new event and 0 for one already stored. An audit record must have a "changes"
// array, which intake_history_record checks before it calls this.
Result<std::int64_t> store_raw_events(HistoryConnection& transaction, std::string_view kind,
                                      const json& record) {
  const std::string raw = compact_json(record);
  // An alarm record is identified by its whole text, so a difference in any member makes it a
  // separate event.
  const std::string identity = kind == "audit" ? audit_identity(record) : sha256_hex(raw);
  auto insert = transaction.prepare(
      "INSERT OR IGNORE INTO raw_events(identity,ts_ms,event_order,raw,legacy_ts_ms) "
      "VALUES(?1,?2,?3,?4,?5)");
  if (!insert) return Err(insert.error());
  auto& statement = **insert;
  // A clear gets event_order 1, so that the rebuild handles it after a raise with the same time.
  const bool cleared = kind != "audit" && json_text_or_empty(record, "alarmEvent") == "Cleared";
  for (auto bound :
       {statement.bind_text(1, identity),
        statement.bind_int64(2, history_ms_or_zero(event_time_text(kind, record))),
        statement.bind_int64(3, cleared ? 1 : 0), statement.bind_text(4, raw),
        statement.bind_int64(5, parse_legacy_time_ms(legacy_time_text(kind, record)))}) {
    if (!bound) return Err(history_sqlite_error(bound.error()));
  }
  if (auto ran = statement.run(); !ran) return Err(history_sqlite_error(ran.error()));
  // Read right after the insert, because writing the logical rows below would change the value. An
  // ignored duplicate gives 0 and so writes no audit rows again.
  const std::int64_t inserted = transaction.db.changes();
  if (kind != "audit" || inserted != 1) return inserted;
  // A record without changes still shows as one row, of a null change.
  const json& changes = record["changes"];
  const std::size_t rows = std::max<std::size_t>(changes.size(), 1);
  for (std::size_t i = 0; i < rows; ++i) {
    const json& change = changes.empty() ? member_or_null(json(), "") : changes[i];
    if (auto written = write_logical_row(transaction, audit_row(record, identity, i, change));
        !written)
      return Err(written.error());
  }
  return inserted;
}

Result<bool> history_day_imported(HistoryConnection& connection, std::string_view day) {
  auto exists = connection.prepare("SELECT EXISTS(SELECT 1 FROM imported_days WHERE day=?1)");
  if (!exists) return Err(exists.error());
  if (auto bound = (*exists)->bind_text(1, day); !bound)
    return Err(history_sqlite_error(bound.error()));
  auto stepped = (*exists)->step();
  if (!stepped) return Err(history_sqlite_error(stepped.error()));
  // EXISTS always yields one row holding 0 or 1, so the column can be read without checking for a
  // missing row.
  return (*exists)->column_int64(0) != 0;
}

// Runs in the caller's transaction, after history_day_imported has found the day absent, so the
// mark becomes visible together with the day's records.
Status mark_day_imported(HistoryConnection& connection, std::string_view day) {
  auto insert = connection.prepare("INSERT INTO imported_days(day) VALUES(?1)");
  if (!insert) return Err(insert.error());
  if (auto bound = (*insert)->bind_text(1, day); !bound)
    return Err(history_sqlite_error(bound.error()));
  if (auto ran = (*insert)->run(); !ran) return Err(history_sqlite_error(ran.error()));
  return {};
}

// Validates the day and parses the payload before the database is opened, so malformed input fails
// without starting a transaction.
Result<MqttDayOutcome> import_mqtt_history_day(const HistoryDatabase& database,
                                               std::string_view day, std::string_view payload,
                                               const std::atomic<bool>& cancel) {
  if (auto checked = check_history_day(day); !checked) return Err(checked.error());
  if (auto canceled = import_canceled_error(cancel); !canceled) return Err(canceled.error());
  const auto value =
      parse_one_json_value(records::trim_code_points(payload, is_trimmed_payload_point));
  if (!value) return Err(fmt::format("Invalid {} MQTT history JSON for {}", database.kind(), day));
  auto db = open_history_connection(database);
  if (!db) return Err(db.error());
  if (auto begun = db->exec("BEGIN DEFERRED"); !begun) return Err(begun.error());
  // Padding is looked for in the untrimmed payload, and the one result applies to each record of
  // the day.
  auto outcome = store_mqtt_day(database, *db, day, *value, holds_padding(payload), cancel);
  roll_back_open_transaction(*db);  // after a commit there is nothing left to roll back
  return outcome;
}

}  // namespace corvane::history
