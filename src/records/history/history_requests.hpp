/*
 * Defines the records that ask for a history import, carry one imported day, and ask for a CSV
 * export. All four name a device and a kind; the three import records also carry a request_id,
 * which MqttHistoryDay repeats so that a day can be matched to its MqttHistoryRequest. The export
 * record reuses HistoryFilter and the sort defaults of HistoryQuery.
 */
#pragma once
// The requests of the history import (from the trend server or over MQTT) and of the
// history CSV export (camelCase keys).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/history/history_query.hpp"
#include "records/trend/log_csv_export.hpp"

#include "records/record.hpp"

namespace corvane::records {

struct HistoryLoadRequest {
  std::string device_id;
  std::string ip_address;
  std::string kind;
  std::string request_id;
};

struct MqttHistoryRequest {
  std::string device_id;
  std::string kind;
  std::string request_id;
  // Both this count and the flag below are marked defaulted in the description, and start as 0 and
  // false in an object built in code.
  std::uint64_t total_days = 0;
  bool allow_incomplete = false;
};

struct MqttHistoryDay {
  std::string device_id;
  std::string kind;
  std::string request_id;
  std::string date;
  std::string payload;
};

struct HistoryExportRequest {
  std::string device_id;
  std::string kind;
  // A plain text here but optional in HistoryQuery, so code that turns a query into an export must
  // decide what an absent generation becomes.
  std::string generation;
  std::string output_path;
  std::vector<std::string> selected_dates;
  bool use_24_hour_time = false;
  HistoryFilter filter;
  std::string sort = "time";
  std::string direction = "desc";
  std::optional<std::string> locale;
  std::vector<NotificationCsvRow> additional_notifications;
};

inline auto describe_record(std::type_identity<HistoryLoadRequest>) {
  using R = HistoryLoadRequest;
  return record<R>("HistoryLoadRequest", field("deviceId", &R::device_id),
                   field("ipAddress", &R::ip_address), field("kind", &R::kind),
                   field("requestId", &R::request_id));
}

inline auto describe_record(std::type_identity<MqttHistoryRequest>) {
  using R = MqttHistoryRequest;
  return record<R>("MqttHistoryRequest", field("deviceId", &R::device_id), field("kind", &R::kind),
                   field("requestId", &R::request_id),
                   field("totalDays", &R::total_days).defaulted(),
                   field("allowIncomplete", &R::allow_incomplete).defaulted());
}

inline auto describe_record(std::type_identity<MqttHistoryDay>) {
  using R = MqttHistoryDay;
  return record<R>("MqttHistoryDay", field("deviceId", &R::device_id), field("kind", &R::kind),
                   field("requestId", &R::request_id), field("date", &R::date),
                   field("payload", &R::payload));
}

inline auto describe_record(std::type_identity<HistoryExportRequest>) {
  using R = HistoryExportRequest;
  // The sort and direction defaults are written three times over: here, in the initialisers above,
  // and in HistoryQuery. Keep them equal so that an export without these keys follows the same
  // order as a page query without them. Unlike filter, selectedDates and use24HourTime carry no
  // default marker.
  return record<R>("HistoryExportRequest", field("deviceId", &R::device_id),
                   field("kind", &R::kind), field("generation", &R::generation),
                   field("outputPath", &R::output_path), field("selectedDates", &R::selected_dates),
                   field("use24HourTime", &R::use_24_hour_time),
                   field("filter", &R::filter).defaulted(),
                   field("sort", &R::sort).defaulted(+[] { return std::string("time"); }),
                   field("direction", &R::direction).defaulted(+[] { return std::string("desc"); }),
                   field("locale", &R::locale),
                   field("additionalNotifications", &R::additional_notifications).defaulted());
}

}  // namespace corvane::records
