#pragma once
// The texts the log CSV writers make of stored values: time and date columns, and the action
// and change of a native audit record.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::trend {

struct LogTimeTexts {
  std::string time;  // "%H:%M", or "%I:%M %p" on the 12-hour clock
  std::string date;  // "%m/%d/%Y"
};

// The instant in UTC, never in the computer's zone; two empty texts outside the calendar.
LogTimeTexts format_log_date_time(std::int64_t epoch_ms, bool use_24_hour_time);

// A history record's time text. With a UTC offset (RFC 3339) it is shown in the computer's
// local time zone; otherwise the first "YYYY-MM-DD[ T]hh:mm[:ss]" in it is shown as written.
// A text without either is given back unchanged as the time, with an empty date.
LogTimeTexts format_history_csv_time(std::string_view text, bool use_24_hour_time);

struct AuditAction {
  std::string action;
  std::string change;
};

// A detail stored as the JSON object {"action": ..., "change": ...} (other members skipped)
// or the array ["<action>", "<change>"] gives its two texts exactly as stored. Otherwise the
// trimmed detail is matched against the known labels ("Sign In", "Sign Out", "Configuration
// Changed", "Alarm Action", "User Changed", "Unknown"): equal gives the label alone, "<label>:
// <rest>" the label and the rest; anything else is "Unknown".
AuditAction audit_action_label(std::string_view detail);

}  // namespace corvane::trend
