#pragma once
// The order of history pages and exports: the sort column chosen from a fixed list by the
// request's sort and direction, and for alarm names a Unicode collation in the request's
// locale, registered on the connection as "history_alarm_name".

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace corvane::history {

inline constexpr std::string_view k_time_column = "ts_ms";
inline constexpr std::string_view k_sort_name_column = "sort_name";
inline constexpr std::string_view k_alarm_name_column = "name COLLATE history_alarm_name";

struct HistoryOrder {
  std::string column;  // one of the three columns above, never outside text
  bool ascending = false;

  std::string_view direction_word() const { return ascending ? "ASC" : "DESC"; }
  // Alarm names of equal collation come newest first.
  std::string_view tie_break() const { return column == k_alarm_name_column ? "ts_ms DESC," : ""; }
};

// "time" gives ts_ms; "name" and "changes" give sort_name, or for alarms the collated name
// (registering the collation on `connection`). "desc" or "asc", exactly. Errors: "Invalid
// history sort", "Invalid history direction", "Invalid history collation locale: ...",
// "Unable to create history collation: ...", "History database: ...".
Result<HistoryOrder> history_order_sql(Database& connection, std::string_view kind,
                                       std::string_view sort, std::string_view direction,
                                       const std::optional<std::string>& locale);

std::string default_history_direction();

// A collator of the Unicode Collation Algorithm for a BCP 47 locale.
class HistoryCollator;

// The collator for `locale` with the locale's default options, or the error text.
Result<std::shared_ptr<HistoryCollator>> make_history_collator(std::string_view locale);

// -1, 0 or 1; both texts are read as UTF-8 with ill-formed sequences as U+FFFD.
int history_collation_compare(const HistoryCollator& collator, std::string_view a,
                              std::string_view b);

// Registers "history_alarm_name" over the collator on the connection.
Status register_history_collation(Database& connection, std::shared_ptr<HistoryCollator> collator);

}  // namespace corvane::history
