#pragma once
// Running the history readers' statements: every outside value travels as a bound value,
// in the order of the statement's "?" marks; only fixed program text is ever joined into
// the SQL.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "history/history_rules.hpp"

namespace corvane::history {

using SqlValues = std::vector<SqlValue>;

// The filter's values as bound values.
SqlValues filter_values(const HistoryFilterSql& filter);

// Prepares `sql` and binds `values` to ?1, ?2, ...; errors begin "History database: ".
Result<Statement> prepare_bound(Database& connection, std::string_view sql,
                                const SqlValues& values);

// The integer in the first column of the first row of `sql`.
Result<std::int64_t> query_count(Database& connection, std::string_view sql,
                                 const SqlValues& values);

}  // namespace corvane::history
