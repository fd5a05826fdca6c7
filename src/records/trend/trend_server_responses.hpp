/*
 * Reply structs, their JSON descriptions and one function template turn a reply body into the
 * struct that the caller names. The four reply types are thin wrappers around lists, whose
 * elements have descriptions of their own. CatalogDay serves both the summary and the catalog, so
 * a change to it affects both replies. The keys are snake_case without aliases, so the literals
 * must match what the server sends.
 */
#pragma once
// The trend server's JSON replies as the console reads them, and the element records that
// go on to the front end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace corvane::records {

struct SummaryTopic {
  // The zero initializer matters for a default-constructed record, since a built-in integer would
  // otherwise be left indeterminate.
  std::uint16_t topic_id = 0;
  std::string mqtt_topic;
  std::string name;
  // A missing count stays distinct from a count of 0.
  std::optional<std::uint64_t> records;
};

struct CatalogDay {
  std::string date;
  std::optional<std::int64_t> start_epoch_ms;
  std::optional<std::int64_t> end_epoch_ms;
  std::uint64_t topic_count = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t bytes = 0;
};

struct SyncChunk {
  std::string date;
  std::uint16_t topic_id = 0;
  std::string mqtt_topic;
  std::string name;
  // Absent is not the same as 0, which is a valid number of decimals.
  std::optional<std::uint8_t> decimals;
  std::uint8_t hour = 0;
  std::int64_t start_epoch_ms = 0;
  std::int64_t end_epoch_ms = 0;
  std::uint32_t record_count = 0;
  std::string relative_path;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> sha256;
};

struct SummaryResponse {
  std::vector<CatalogDay> days;
  std::vector<SummaryTopic> topics;
};

struct CatalogResponse {
  std::vector<CatalogDay> days;
};

struct SyncPlanResponse {
  std::vector<SyncChunk> chunks;
};

struct LogCatalogResponse {
  std::vector<std::string> dates;
};

inline auto describe_record(std::type_identity<SummaryTopic>) {
  using R = SummaryTopic;
  return record<R>("SummaryTopic", field("topic_id", &R::topic_id),
                   field("mqtt_topic", &R::mqtt_topic), field("name", &R::name),
                   field("records", &R::records));
}

// The two time bounds can be absent, while the three counts are plain integers with no absent
// state.
inline auto describe_record(std::type_identity<CatalogDay>) {
  using R = CatalogDay;
  return record<R>("CatalogDay", field("date", &R::date),
                   field("start_epoch_ms", &R::start_epoch_ms),
                   field("end_epoch_ms", &R::end_epoch_ms), field("topic_count", &R::topic_count),
                   field("chunk_count", &R::chunk_count), field("bytes", &R::bytes));
}

// The member types set the ranges: topic_id holds at most 65535 and record_count at most
// 4294967295. The description takes each type from the member pointer, so widening a member needs
// no change here.
inline auto describe_record(std::type_identity<SyncChunk>) {
  using R = SyncChunk;
  return record<R>("SyncChunk", field("date", &R::date), field("topic_id", &R::topic_id),
                   field("mqtt_topic", &R::mqtt_topic), field("name", &R::name),
                   field("decimals", &R::decimals), field("hour", &R::hour),
                   field("start_epoch_ms", &R::start_epoch_ms),
                   field("end_epoch_ms", &R::end_epoch_ms), field("record_count", &R::record_count),
                   field("relative_path", &R::relative_path), field("size_bytes", &R::size_bytes),
                   field("sha256", &R::sha256));
}

inline auto describe_record(std::type_identity<SummaryResponse>) {
  using R = SummaryResponse;
  return record<R>("SummaryResponse", field("days", &R::days), field("topics", &R::topics));
}

inline auto describe_record(std::type_identity<CatalogResponse>) {
  return record<CatalogResponse>("CatalogResponse", field("days", &CatalogResponse::days));
}

inline auto describe_record(std::type_identity<SyncPlanResponse>) {
  return record<SyncPlanResponse>("SyncPlanResponse", field("chunks", &SyncPlanResponse::chunks));
}

inline auto describe_record(std::type_identity<LogCatalogResponse>) {
  return record<LogCatalogResponse>("LogCatalogResponse",
                                    field("dates", &LogCatalogResponse::dates));
}

// Reads a whole reply body: one JSON value with only white space around it.
template <class Reply>
ReadResult<Reply> read_trend_server_reply(std::string_view body) {
  // Reply cannot be deduced from the body, so callers name it, as in
  // read_trend_server_reply<CatalogResponse>(body). A failure comes back inside the ReadResult.
  return from_text<Reply>(body);
}

}  // namespace corvane::records
