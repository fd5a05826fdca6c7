/*
 * Takes a device off its old address: on request the broker session there is ended and the other
 * devices that used it are reported disconnected, and in either case the device's own link state
 * is removed last.
 */
#include "connect/session_handover.hpp"

#include "sessions/connection_state.hpp"

namespace corvane::connect {

using boost::asio::awaitable;

namespace {

constexpr std::string_view k_sibling_reason = "Connection restarted after another device's update";

}  // namespace

awaitable<void> hand_over_device(ConnectServices& services, const records::GroupsData& groups,
                                 const Handover& handover) {
  sessions::MqttSessions& sessions = *services.sessions;
  sessions::DeviceConnections& connections = sessions.connections();
  if (handover.tear_down) {
    // Cancelled before the teardown, so that no recovery for this address is still under way while
    // its session is taken down.
    if (handover.cancel_recovery && services.auth) {
      services.auth->cancel_background_recovery(handover.old_address);
    }
    co_await sessions::tear_down_broker_session(connections, handover.old_address);
    for (const auto& group : groups.groups) {
      for (const auto& device : group.devices) {
        // The edited device gets no report, as its state is removed at the end.
        if (device.id == handover.device_id || device.ip_address != handover.old_address) continue;
        const auto state = connections.link_states.get(device.id);
        // A device with no link state, or one already disconnected, gets no further report.
        if (!state || !state->connected) continue;
        (void)sessions::set_connection_state(connections, sessions.events(), device.id, device.name,
                                             false, std::string(k_sibling_reason));
      }
    }
  }
  connections.link_states.remove(handover.device_id);
}

}  // namespace corvane::connect
