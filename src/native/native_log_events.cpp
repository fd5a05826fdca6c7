/*
 * Writes a package's alarm and audit records into the alarm_events and audit_events tables through
 * one prepared INSERT per table, reused for each record. Both loops lay a record out as nine texts
 * in column order and pass them to insert_row, which puts the integer timestamp in the second
 * place. The first failing prepare, bind or run ends the whole call with an error, and the counts
 * gathered so far are dropped. No transaction is opened here, so rows already written stay until
 * the caller rolls back.
 */
#include "native/native_log_events.hpp"

#include <array>
#include <string>
#include <string_view>

#include "native/native_log_texts.hpp"

namespace corvane::native {
namespace {

// The switch has no default, so a value outside the enumerators also leaves it and gives
// "Unknown".
std::string_view event_word(records::NativeViewerAlarmState state) {
  using S = records::NativeViewerAlarmState;
  switch (state) {
    case S::raised: return "Raised";
    case S::cleared: return "Cleared";
    case S::updated: return "Updated";
    case S::unknown: break;
  }
  return "Unknown";
}

std::string_view level_word(records::NativeViewerAlarmLevel level) {
  using L = records::NativeViewerAlarmLevel;
  switch (level) {
    case L::critical: return "Critical";
    case L::warning: return "Warning";
    case L::advisory: return "Advisory";
    case L::information: return "Information";
    case L::unknown: break;
  }
  return "Unknown";
}

// Binds the nine values (ts_ms as an integer, the others as texts) and runs the insert.
SqliteResult<> insert_row(Statement& insert, const std::array<std::string_view, 9>& texts,
                          std::int64_t ts_ms) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
  // must come first for the second and later rows.
  insert.reset();
  // Parameters count from 1 and the array from 0: i = 0 binds ?1, i = 1 binds ts_ms to ?2 and
  // leaves texts[1] unread, i = 8 binds ?9.
  for (int i = 0; i < 9; ++i) {
    auto bound = i == 1 ? insert.bind_int64(2, ts_ms)
                        : insert.bind_text(i + 1, texts[static_cast<std::size_t>(i)]);
    if (!bound) return bound;
  }
  return insert.run();
}

}  // namespace

Result<NativeLogCounts> store_native_log_events(Database& connection,
                                                const NativeViewerLists& viewer_payload) {
  NativeLogCounts counts;
  {
    auto insert = connection.prepare(
        "INSERT INTO alarm_events\n"
        "                 (source_date, ts_ms, time_text, event, level, alarm_name, topic, "
        "detail, raw)\n"
        "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!insert) return Err("Failed to store native alarm history: " + insert.error().message);
    for (const auto& alarm : viewer_payload.alarms) {
      // A timestamp outside the calendar gives empty day and time texts; the row is still stored
      // with its ts_ms.
      const auto when = format_native_event_time(alarm.timestamp_epoch_ms);
      // The array below holds only views, so the texts built here need named strings that live
      // until insert_row returns.
      const std::string topic = alarm.topic_alias.value_or("");
      const std::string detail = alarm.description.value_or("");
      const std::array<std::string_view, 9> texts = {when.day,
                                                     {},
                                                     when.time,
                                                     event_word(alarm.state),
                                                     level_word(alarm.level),
                                                     alarm.label,
                                                     topic,
                                                     detail,
                                                     ""};
      if (auto stored = insert_row(*insert, texts, alarm.timestamp_epoch_ms); !stored)
        return Err("Failed to store native alarm history: " + stored.error().message);
      ++counts.alarms;
    }
  }
  auto insert = connection.prepare(
      "INSERT INTO audit_events\n"
      "                 (source_date, ts_ms, time_text, user, user_rank, client, "
      "client_address, detail, raw)\n"
      "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert) return Err("Failed to store native audit history: " + insert.error().message);
  for (const auto& audit : viewer_payload.audits) {
    const auto when = format_native_event_time(audit.timestamp_epoch_ms);
    const auto stored_detail = records::native_audit_detail_for(audit);
    const std::string detail =
        records::encode_native_audit_detail(stored_detail.action, stored_detail.change);
    const std::string user = audit.actor_display.value_or("");
    const std::string rank = audit.actor_rank.value_or("");
    const std::string client = audit.client.value_or("");
    const std::string address = audit.client_address.value_or("");
    const std::array<std::string_view, 9> texts = {when.day, {},      when.time, user, rank,
                                                   client,   address, detail,    ""};
    if (auto stored = insert_row(*insert, texts, audit.timestamp_epoch_ms); !stored)
      return Err("Failed to store native audit history: " + stored.error().message);
    ++counts.audits;
  }
  return counts;
}

}  // namespace corvane::native
