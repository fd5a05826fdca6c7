/*
 * Models a history page query and its nested filter as plain structs, each paired with a
 * describe_record overload that ties members to camelCase keys. The std::type_identity argument
 * only selects the overload by type, so a description can be had without an object of that type.
 */
#pragma once
// The argument of `query_device_history` and its filter (camelCase keys).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/record.hpp"

namespace corvane::records {

struct HistoryFilter {
  std::string search;
  std::string level;
  std::string user;
  std::string client;
  // The day bounds are optional, unlike the four texts above, so an absent bound stays distinct
  // from an empty text.
  std::optional<std::string> start_day;
  std::optional<std::string> end_day;
};

struct HistoryQuery {
  std::string device_id;
  std::string kind;
  std::optional<std::string> generation;
  std::uint64_t page = 0;
  std::optional<std::string> cursor;
  std::optional<std::string> consumer_id;
  std::optional<std::string> query_id;
  HistoryFilter filter;
  std::string sort = "time";
  std::string direction = "desc";
  std::optional<std::string> locale;
  std::vector<nlohmann::json> additional_alarms;
  std::vector<nlohmann::json> analytics_alarms;
};

inline auto describe_record(std::type_identity<HistoryFilter>) {
  using R = HistoryFilter;
  return record<R>("HistoryFilter", field("search", &R::search).defaulted(),
                   field("level", &R::level).defaulted(), field("user", &R::user).defaulted(),
                   field("client", &R::client).defaulted(), field("startDay", &R::start_day),
                   field("endDay", &R::end_day));
}

inline auto describe_record(std::type_identity<HistoryQuery>) {
  using R = HistoryQuery;
  // The lambdas return the same texts as the initialisers of sort and direction. Change both
  // places together, or a query built in code and one read without these keys would differ. The
  // unary plus turns each lambda into a plain function pointer.
  return record<R>("HistoryQuery", field("deviceId", &R::device_id), field("kind", &R::kind),
                   field("generation", &R::generation), field("page", &R::page).defaulted(),
                   field("cursor", &R::cursor), field("consumerId", &R::consumer_id),
                   field("queryId", &R::query_id), field("filter", &R::filter).defaulted(),
                   field("sort", &R::sort).defaulted(+[] { return std::string("time"); }),
                   field("direction", &R::direction).defaulted(+[] { return std::string("desc"); }),
                   field("locale", &R::locale),
                   field("additionalAlarms", &R::additional_alarms).defaulted(),
                   field("analyticsAlarms", &R::analytics_alarms).defaulted());
}

}  // namespace corvane::records
