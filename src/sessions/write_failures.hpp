#pragma once
// Telling the page of a write it was told had been taken and that may not reach the unit:
// `device_write_failed` {deviceId, deviceName, reason, topic}, one per write. The page's
// reconnect rule reacts to reasons that speak of a lost link ("connection lost", "not
// connected", "broker disconnected", "client disconnected"); none of these reasons does,
// as the session reconnects by itself or the link was ended on purpose.

#include <string>
#include <string_view>

#include "host/events.hpp"

namespace corvane::sessions {

// Why held writes will not go out.
enum class WriteEnd {
  device_disconnected,   // the user disconnected the device
  device_removed,        // no saved device uses the unit's address any more
  console_closing,       // the console shuts down
  connection_restarted,  // the console restarted the unit's connection
  login_refused,         // the broker refused the console's login for good
  too_many_held,         // more writes waited for the unit than the session holds
};

// A QoS 2 write in flight when its connection ended.
inline constexpr std::string_view k_write_unconfirmed =
    "The unit's broker had not confirmed this write when the connection ended; it may not "
    "have arrived";

std::string write_end_reason(WriteEnd end);

// Emits the event; a failed emit is ignored (a window that is gone).
void tell_write_failed(host::Events& events, const std::string& device_id,
                       const std::string& device_name, const std::string& topic,
                       std::string_view reason);

}  // namespace corvane::sessions
