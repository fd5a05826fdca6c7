#pragma once
// Moving a device off the broker session of its previous address when its sign-in was
// edited: the session torn down (the unit's background recovery first, when no other
// saved device uses the address), then the device's link state removed, so the next
// connect starts afresh with the new login.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "connect/connect_services.hpp"

namespace corvane::connect {

struct Handover {
  std::string device_id;    // the edited device
  std::string old_address;  // the broker key before the edit
  // Whether the session at the old address ends (else only the link state goes).
  bool tear_down = true;
  bool cancel_recovery = true;
};

// Other saved devices still at the old address lose their session with it: each one
// shown connected is reported disconnected at once, so no page shows a device as
// connected with no session behind it; the next session at the address validates them
// again. Any executor.
boost::asio::awaitable<void> hand_over_device(ConnectServices& services,
                                              const records::GroupsData& groups,
                                              const Handover& handover);

}  // namespace corvane::connect
