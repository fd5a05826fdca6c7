#pragma once
// The reader behind `record_arg<T>`, for the host/record_readers_*.cpp files that compile
// one explicit instance per record type of the command table.

#include <any>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "host/record_arg.hpp"
#include "records/record.hpp"

namespace corvane::host {

template <class T>
Result<std::any> read_record_arg(const nlohmann::json& value) {
  auto read = records::from_value<T>(value);
  if (!read) return Err(read.error().message());
  return std::any(std::move(*read));
}

}  // namespace corvane::host
