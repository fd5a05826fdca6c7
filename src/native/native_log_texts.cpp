/*
 * Turns alarm levels and epoch milliseconds into display texts, each function working from its
 * argument alone.
 */
#include "native/native_log_texts.hpp"

#include "core/time_text.hpp"
#include "records/text_trim.hpp"

namespace corvane::native {

std::string_view notification_type_label(std::string_view level) {
  std::string word(records::trim_white_space(level));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The results are literals, so the returned view stays valid after word is gone.
  if (word == "fault" || word == "critical") return "Fault";
  if (word == "warning") return "Warning";
  return "Alarm";
}

NativeEventTime format_native_event_time(std::int64_t timestamp_ms) {
  const auto utc = utc_from_epoch_ms(timestamp_ms);
  if (!utc) return {};
  return {format_date(*utc), format_date_time(*utc) + " UTC"};
}

}  // namespace corvane::native
