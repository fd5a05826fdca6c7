#pragma once
// A unit's alarm and audit log records, one JSON object per line of a stored day text,
// and the log page rows built from them. The records are only read, never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.hpp"

namespace corvane::records {

struct AlarmRecord {
  std::optional<std::string> alarm_event;
  std::optional<std::string> alarm_name;
  std::optional<std::string> level;
  std::optional<std::string> topic;
  std::optional<std::string> raised_at;
  std::optional<std::string> cleared_at;
  std::optional<std::string> timestamp;
  std::optional<std::string> string_disp;
  std::optional<std::string> disp_string;
};

struct AuditSource {
  std::optional<std::string> user;
  std::optional<std::string> user_rank;
  std::optional<std::string> client;
  std::optional<std::string> client_address;
};

struct AuditChange {
  std::optional<std::string> pt_name;
};

struct AuditRecord {
  std::optional<std::string> time;
  std::optional<AuditSource> source;
  std::optional<std::vector<AuditChange>> changes;
};

// One row of an alarm log page; absent values are empty texts, never null.
struct AlarmLogRow {
  std::int64_t ts_ms = 0;
  std::string time_text;
  std::string event;
  std::string level;
  std::string alarm_name;
  std::string topic;
  std::string detail;
  std::string raw;
};

struct AuditLogRow {
  std::int64_t ts_ms = 0;
  std::string time_text;
  std::string user;
  std::string user_rank;
  std::string client;
  std::string client_address;
  std::string detail;
  std::string raw;
};

// A line, a source and a change are objects only: any other value makes the line unreadable.
inline auto describe_record(std::type_identity<AlarmRecord>) {
  using R = AlarmRecord;
  return record<R>("AlarmRecord", field("alarmEvent", &R::alarm_event),
                   field("alarmName", &R::alarm_name), field("level", &R::level),
                   field("topic", &R::topic), field("raisedAt", &R::raised_at),
                   field("clearedAt", &R::cleared_at), field("timestamp", &R::timestamp),
                   field("stringDisp", &R::string_disp), field("dispString", &R::disp_string))
      .only_object();
}

inline auto describe_record(std::type_identity<AuditSource>) {
  using R = AuditSource;
  return record<R>("AuditSource", field("user", &R::user), field("userRank", &R::user_rank),
                   field("client", &R::client), field("clientAddress", &R::client_address))
      .only_object();
}

inline auto describe_record(std::type_identity<AuditChange>) {
  return record<AuditChange>("AuditChange", field("ptName", &AuditChange::pt_name)).only_object();
}

inline auto describe_record(std::type_identity<AuditRecord>) {
  using R = AuditRecord;
  return record<R>("AuditRecord", field("time", &R::time), field("source", &R::source),
                   field("changes", &R::changes))
      .only_object();
}

inline auto describe_record(std::type_identity<AlarmLogRow>) {
  using R = AlarmLogRow;
  return record<R>("AlarmLogRow", field("tsMs", &R::ts_ms), field("timeText", &R::time_text),
                   field("event", &R::event), field("level", &R::level),
                   field("alarmName", &R::alarm_name), field("topic", &R::topic),
                   field("detail", &R::detail), field("raw", &R::raw));
}

inline auto describe_record(std::type_identity<AuditLogRow>) {
  using R = AuditLogRow;
  return record<R>("AuditLogRow", field("tsMs", &R::ts_ms), field("timeText", &R::time_text),
                   field("user", &R::user), field("userRank", &R::user_rank),
                   field("client", &R::client), field("clientAddress", &R::client_address),
                   field("detail", &R::detail), field("raw", &R::raw));
}

// Removes Unicode white space, U+FEFF and NUL from both ends.
std::string_view trim_log_line(std::string_view text);

// Trims, drops every trailing comma, trims again. An empty result holds no record.
std::string_view prepare_log_line(std::string_view line);

// Milliseconds of a log time text: the first word is skipped, the second and third are
// read as "%Y-%m-%d %H:%M:%S" in UTC; 0 when they are missing or do not match.
std::int64_t history_time_text_ms(std::string_view text);

// Read one prepared line (one JSON value, white space around it); the error is the JSON
// reader's text.
ReadResult<AlarmRecord> read_alarm_record(std::string_view prepared_line);
ReadResult<AuditRecord> read_audit_record(std::string_view prepared_line);

// Row building by the mapping of the log pages (absent values give empty texts).
AlarmLogRow alarm_log_row(const AlarmRecord& record, std::string_view prepared_line);
AuditLogRow audit_log_row(const AuditRecord& record, std::string_view prepared_line);

}  // namespace corvane::records
