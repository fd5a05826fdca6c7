#pragma once
// How the command table names the record an argument carries: by its C++ type. The
// record's own codec (its `describe_record` or `Codec`) is its one reader, so the
// record's name and JSON form are written once, beside the record.
//
//   {"payload", ArgKind::record, false, &record_arg<records::CreateGroupPayload>}
//   {"templates", ArgKind::record_list, false, &record_arg<std::vector<records::TrendTemplate>>}
//
// The table only points at the readers: each is compiled in one of
// host/record_readers_*.cpp, by record family, so that the table stays plain data and no
// file compiles every record's reader. A record type new to the table is added to one of
// those files; without it the link fails naming read_record_arg<T>.

#include <any>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace corvane::host {

struct RecordArg {
  // The value read as the record (held in the std::any), or the reader's message
  // ("missing field `name`", "invalid type: null, expected struct Device").
  Result<std::any> (*read)(const nlohmann::json& value);
};

// Defined in host/record_reader.hpp.
template <class T>
Result<std::any> read_record_arg(const nlohmann::json& value);

template <class T>
inline constexpr RecordArg record_arg{&read_record_arg<T>};

}  // namespace corvane::host
