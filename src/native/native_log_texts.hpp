#pragma once
// The texts a native dataset's log history is stored and exported with: the type label of
// an alarm level in the notification CSV, and the UTC day and time texts of a stored event.
// The CSV time and date columns and the audit action labels are the trend store's
// (trend/log_csv_texts.hpp); the stored audit detail is the records' (viewer_records.hpp).
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::native {

// "fault" and "critical" give "Fault", "warning" "Warning", anything else "Alarm"; the
// level is trimmed of white space and compared in ASCII lower case.
std::string_view notification_type_label(std::string_view level);

struct NativeEventTime {
  std::string day;   // "%Y-%m-%d"
  std::string time;  // "%Y-%m-%d %H:%M:%S UTC"
};
// Seconds rounded down, also before 1970; two empty texts outside the calendar.
NativeEventTime format_native_event_time(std::int64_t timestamp_ms);

}  // namespace corvane::native
