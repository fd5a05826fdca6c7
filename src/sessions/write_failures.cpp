/*
 * Builds the sentence that explains why a held write was given up, and sends such a reason to the
 * page together with the device and topic it concerns.
 */
#include "sessions/write_failures.hpp"

#include "host/value.hpp"

namespace corvane::sessions {

// There is no default case, so a compiler that checks switches can point out a new enumerator
// without a text. New texts must also keep clear of the lost-link phrases listed in the header.
std::string write_end_reason(WriteEnd end) {
  const std::string_view prefix = "This write may not have arrived: ";
  std::string_view why;
  switch (end) {
    case WriteEnd::device_disconnected:
      why = "the device was disconnected before the unit's broker confirmed it";
      break;
    case WriteEnd::device_removed:
      why = "the device was removed before the unit's broker confirmed it";
      break;
    case WriteEnd::console_closing:
      why = "the console closed before the unit's broker confirmed it";
      break;
    case WriteEnd::connection_restarted:
      why = "the console restarted the unit's connection before the unit's broker confirmed it";
      break;
    case WriteEnd::login_refused:
      why = "the unit's broker refused the console's login before it confirmed the write";
      break;
    case WriteEnd::too_many_held:
      why = "more writes were waiting for the unit's broker than the console holds";
      break;
  }
  return std::string(prefix) + std::string(why);
}

// Sends one event per call and merges nothing, so the caller calls it once for each write.
void tell_write_failed(host::Events& events, const std::string& device_id,
                       const std::string& device_name, const std::string& topic,
                       std::string_view reason) {
  host::Value report = host::Value::object();
  report["deviceId"] = device_id;
  report["deviceName"] = device_name;
  // Copied into a string, as the view may point at text that ends with the caller.
  report["reason"] = std::string(reason);
  report["topic"] = topic;
  (void)events.emit("device_write_failed", std::move(report));
}

}  // namespace corvane::sessions
