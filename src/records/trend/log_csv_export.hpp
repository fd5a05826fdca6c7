#pragma once
// The log CSV export request: which log, where the file goes and the rows, already
// formatted by the front end. Read only; texts pass on exactly as received.

#include <string>
#include <variant>
#include <vector>

#include "records/record.hpp"

namespace corvane::records {

// `time` and `date` are required; the other six default to empty texts.
struct AuditCsvRow {
  std::string action;
  std::string change;
  std::string client;
  std::string client_address;
  std::string user;
  std::string role;
  std::string time;
  std::string date;
};

// All eight required.
struct NotificationCsvRow {
  std::string name;
  std::string description;
  std::string notification_type;
  std::string status;
  std::string set_time;
  std::string set_date;
  std::string reset_time;
  std::string reset_date;
};

// Tagged by `kind` ("notifications" or "audit"), which may stand anywhere in the object.
struct LogCsvExportRequest {
  struct Notifications {
    std::string output_path;
    std::vector<NotificationCsvRow> rows;
  };
  struct Audit {
    std::string output_path;
    std::vector<AuditCsvRow> rows;
  };
  std::variant<Notifications, Audit> alternative;
};

inline auto describe_record(std::type_identity<AuditCsvRow>) {
  using R = AuditCsvRow;
  return record<R>("AuditCsvRow", field("action", &R::action).defaulted(),
                   field("change", &R::change).defaulted(), field("client", &R::client).defaulted(),
                   field("clientAddress", &R::client_address).defaulted(),
                   field("user", &R::user).defaulted(), field("role", &R::role).defaulted(),
                   field("time", &R::time), field("date", &R::date))
      .only_object();
}

inline auto describe_record(std::type_identity<NotificationCsvRow>) {
  using R = NotificationCsvRow;
  return record<R>("NotificationCsvRow", field("name", &R::name),
                   field("description", &R::description),
                   field("notificationType", &R::notification_type), field("status", &R::status),
                   field("setTime", &R::set_time), field("setDate", &R::set_date),
                   field("resetTime", &R::reset_time), field("resetDate", &R::reset_date))
      .only_object();
}

inline auto describe_record(std::type_identity<LogCsvExportRequest::Notifications>) {
  using R = LogCsvExportRequest::Notifications;
  return record<R>("LogCsvExportRequest::Notifications", field("outputPath", &R::output_path),
                   field("rows", &R::rows))
      .only_object();
}

inline auto describe_record(std::type_identity<LogCsvExportRequest::Audit>) {
  using R = LogCsvExportRequest::Audit;
  return record<R>("LogCsvExportRequest::Audit", field("outputPath", &R::output_path),
                   field("rows", &R::rows))
      .only_object();
}

template <>
struct Codec<LogCsvExportRequest> {
  static ReadResult<LogCsvExportRequest> read(Reader& r);
};

}  // namespace corvane::records
