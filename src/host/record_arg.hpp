#pragma once
// How the command table names the record an argument carries: by its C++ type. The
// record's own codec (its `describe_record` or `Codec`) is its one reader, so the
// record's name and JSON form are written once, beside the record.
//
//   {"payload", ArgKind::record, false, &record_arg<records::CreateGroupPayload>}
//   {"templates", ArgKind::record_list, false, &record_arg<std::vector<records::TrendTemplate>>}

#include <any>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "records/record.hpp"

namespace corvane::host {

struct RecordArg {
  // The value read as the record (held in the std::any), or the reader's message
  // ("missing field `name`", "invalid type: null, expected struct Device").
  Result<std::any> (*read)(const nlohmann::json& value);
};

template <class T>
Result<std::any> read_record_arg(const nlohmann::json& value) {
  auto read = records::from_value<T>(value);
  if (!read) return Err(read.error().message());
  return std::any(std::move(*read));
}

template <class T>
inline constexpr RecordArg record_arg{&read_record_arg<T>};

}  // namespace corvane::host
