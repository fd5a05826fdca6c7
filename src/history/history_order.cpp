/*
 * Turns a request's sort and direction into fragments of SQL, and supplies the ICU collation that
 * alarm names are sorted with. history_order_sql picks the column and, for alarms not sorted by
 * time, builds a collator and registers it on the caller's connection. That has to happen before a
 * statement naming the collation is prepared there. SQLite then calls history_collation_compare
 * for each pair of names it orders or compares.
 */
#include "history/history_order.hpp"

#include <array>
#include <memory>

#include <fmt/format.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include "history/history_text.hpp"
#include "history/unicode_text.hpp"

namespace corvane::history {

// Owns the ICU collator and closes it exactly once; copying is deleted because two owners would
// close the same handle.
class HistoryCollator {
 public:
  explicit HistoryCollator(UCollator* collator) : collator_(collator) {}
  ~HistoryCollator() { ucol_close(collator_); }
  HistoryCollator(const HistoryCollator&) = delete;
  HistoryCollator& operator=(const HistoryCollator&) = delete;
  const UCollator* get() const { return collator_; }

 private:
  UCollator* collator_;
};

Result<std::shared_ptr<HistoryCollator>> make_history_collator(std::string_view locale) {
  const std::string tag(locale);
  std::array<char, ULOC_FULLNAME_CAPACITY> id{};
  int32_t parsed = 0;
  UErrorCode status = U_ZERO_ERROR;
  uloc_forLanguageTag(tag.c_str(), id.data(), static_cast<int32_t>(id.size()), &parsed, &status);
  // The warning means the id filled the buffer with no room for its terminator, and ucol_open
  // below needs a terminated string.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
    return Err("Invalid history collation locale: " + std::string(u_errorName(status)));
  // ICU can succeed after reading just the well-formed start of a tag, so the consumed length must
  // equal the whole. An empty tag would pass that comparison as 0 == 0 and is tested separately.
  if (tag.empty() || parsed != static_cast<int32_t>(tag.size()))
    return Err(
        fmt::format("Invalid history collation locale: \"{}\" is not a well-formed "
                    "language tag",
                    tag));
  status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(id.data(), &status);
  if (U_FAILURE(status)) {
    if (collator != nullptr) ucol_close(collator);
    return Err("Unable to create history collation: " + std::string(u_errorName(status)));
  }
  return std::make_shared<HistoryCollator>(collator);
}

int history_collation_compare(const HistoryCollator& collator, std::string_view a,
                              std::string_view b) {
  // Both texts are repaired first, and the lengths passed to ICU are those of the repaired copies,
  // which may differ from the input's.
  const std::string left = decode_utf8_lossy(a);
  const std::string right = decode_utf8_lossy(b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult order =
      ucol_strcollUTF8(collator.get(), left.data(), static_cast<int32_t>(left.size()), right.data(),
                       static_cast<int32_t>(right.size()), &status);
  // A collation callback has no way to report an error to SQLite, so a failed comparison falls
  // back to byte order, which still gives a definite answer.
  if (U_FAILURE(status)) return left < right ? -1 : (left == right ? 0 : 1);
  return order == UCOL_LESS ? -1 : (order == UCOL_EQUAL ? 0 : 1);
}

Status register_history_collation(Database& connection, std::shared_ptr<HistoryCollator> collator) {
  // The callback holds a shared reference, keeping the collator alive for as long as the callback
  // itself exists.
  auto registered = connection.create_collation(
      "history_alarm_name",
      [collator = std::move(collator)](std::string_view a, std::string_view b) {
        return history_collation_compare(*collator, a, b);
      });
  if (!registered) return Err(history_sqlite_error(registered.error()));
  return {};
}

// Column and direction cannot be bound as parameters, so request text is only compared with known
// words and never copied into the result. The locale is read just for alarms sorted by something
// other than time; otherwise a malformed one goes unnoticed.
Result<HistoryOrder> history_order_sql(Database& connection, std::string_view kind,
                                       std::string_view sort, std::string_view direction,
                                       const std::optional<std::string>& locale) {
  HistoryOrder order;
  if (sort == "time") {
    order.column = k_time_column;
  } else if (sort == "name" || sort == "changes") {
    order.column = k_sort_name_column;
  } else {
    return Err(std::string("Invalid history sort"));
  }
  if (direction == "desc") {
    order.ascending = false;
  } else if (direction == "asc") {
    order.ascending = true;
  } else {
    return Err(std::string("Invalid history direction"));
  }
  if (kind == "alarm" && sort != "time") {
    auto collator = make_history_collator(locale.value_or("en-US"));
    if (!collator) return Err(collator.error());
    if (auto registered = register_history_collation(connection, std::move(*collator)); !registered)
      return Err(registered.error());
    order.column = k_alarm_name_column;
  }
  return order;
}

std::string default_history_direction() { return "desc"; }

}  // namespace corvane::history
