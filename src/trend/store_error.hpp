#pragma once
// The error of the local store operations: SQLite's own failure (its message as the text),
// a value of the wrong storage class in a row that is read, a missing row, or an input the
// operation refuses (`invalid_input_error`, whose text is exactly its message).

#include <string>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace corvane::trend {

enum class StoreErrorKind {
  database,         // SQLite failed; `sqlite_code` holds its extended result code
  invalid_input,    // refused input; the text is the message alone
  column_type,      // a column held another storage class than the reader expects
  invalid_text,     // a text column that is not UTF-8
  column_index,     // a column position beyond the row
  parameter_count,  // a statement given another number of parameters than it has
  no_rows,          // a single-row query that answered no row, where a row was required
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::database;
  std::string message;
  int sqlite_code = 0;

  static StoreError from(SqliteError error) {
    return StoreError{StoreErrorKind::database, std::move(error.message), error.code};
  }
};

template <class T = void>
using StoreResult = Result<T, StoreError>;

inline StoreError invalid_input_error(std::string message) {
  return StoreError{StoreErrorKind::invalid_input, std::move(message)};
}

// Err(StoreError::from(error)) for the `return Err(...)` of a failed SQLite call.
inline Err<StoreError> store_failure(SqliteError error) {
  return Err(StoreError::from(std::move(error)));
}

}  // namespace corvane::trend
