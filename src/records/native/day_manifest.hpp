#pragma once
// A trend server's day manifest with its topic and chunk entries, and the anonymised
// topics of a native package with the package's topic registry.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace corvane::records {

struct ChunkManifest {
  std::uint8_t hour = 0;
  std::string file;
  std::int64_t start_epoch_ms = 0;
  std::int64_t end_epoch_ms = 0;
  std::uint32_t record_count = 0;
  std::optional<float> min;
  std::optional<float> max;
  std::optional<std::uint64_t> size_bytes;
  bool sealed = false;
  // These three are left out when none, and may be left off the array form.
  std::optional<std::string> compression_format;
  std::optional<std::uint64_t> compressed_size_bytes;
  std::optional<std::uint64_t> uncompressed_size_bytes;
};

struct TopicManifest {
  std::uint16_t topic_id = 0;
  std::string mqtt_topic;
  std::string name;
  std::optional<std::string> unit;
  std::string value_type;
  std::optional<std::string> category;
  std::optional<std::uint8_t> decimals;
  std::optional<std::string> topic_json_key;
  float cov_threshold = 0;
  std::uint64_t records = 0;
  std::optional<float> min;
  std::optional<float> max;
  std::vector<ChunkManifest> chunks;
};

// `chunk_granularity` is left out when none; the two epoch bounds are written as null.
struct Manifest {
  std::string format;
  std::uint8_t version = 0;
  std::optional<std::string> chunk_granularity;
  std::string date;
  std::string created_at;
  std::string updated_at;
  std::optional<std::int64_t> start_epoch_ms;
  std::optional<std::int64_t> end_epoch_ms;
  std::vector<TopicManifest> topics;
};

struct AnonymousTopic {
  std::uint16_t topic_id = 0;
  std::string alias;
};

inline auto describe_record(std::type_identity<ChunkManifest>) {
  using R = ChunkManifest;
  return record<R>(
      "ChunkManifest", field("hour", &R::hour), field("file", &R::file),
      field("start_epoch_ms", &R::start_epoch_ms), field("end_epoch_ms", &R::end_epoch_ms),
      field("record_count", &R::record_count), field("min", &R::min), field("max", &R::max),
      field("size_bytes", &R::size_bytes), field("sealed", &R::sealed),
      field("compression_format", &R::compression_format).defaulted().omit_when_absent(),
      field("compressed_size_bytes", &R::compressed_size_bytes).defaulted().omit_when_absent(),
      field("uncompressed_size_bytes", &R::uncompressed_size_bytes).defaulted().omit_when_absent());
}

inline auto describe_record(std::type_identity<TopicManifest>) {
  using R = TopicManifest;
  return record<R>("TopicManifest", field("topic_id", &R::topic_id),
                   field("mqtt_topic", &R::mqtt_topic), field("name", &R::name),
                   field("unit", &R::unit), field("value_type", &R::value_type),
                   field("category", &R::category), field("decimals", &R::decimals),
                   field("topic_json_key", &R::topic_json_key),
                   field("cov_threshold", &R::cov_threshold), field("records", &R::records),
                   field("min", &R::min), field("max", &R::max), field("chunks", &R::chunks));
}

inline auto describe_record(std::type_identity<Manifest>) {
  using R = Manifest;
  return record<R>("Manifest", field("format", &R::format), field("version", &R::version),
                   field("chunk_granularity", &R::chunk_granularity).defaulted().omit_when_absent(),
                   field("date", &R::date), field("created_at", &R::created_at),
                   field("updated_at", &R::updated_at), field("start_epoch_ms", &R::start_epoch_ms),
                   field("end_epoch_ms", &R::end_epoch_ms), field("topics", &R::topics));
}

inline auto describe_record(std::type_identity<AnonymousTopic>) {
  using R = AnonymousTopic;
  return record<R>("AnonymousTopic", field("topic_id", &R::topic_id), field("alias", &R::alias));
}

// A day's manifest is read by the trend-server client and by the package readers and writers:
// compiled once, in day_manifest.cpp.
CORVANE_RECORD_COMPILED_ELSEWHERE(Manifest)

// The package member "public/topic_registry.json": the topics as an indented JSON array.
std::string write_topic_registry(const std::vector<AnonymousTopic>& topics);

}  // namespace corvane::records
