#pragma once
// What ties the services to the life of the windows: the setup hook, run once when
// the shell starts, and the handler of every window event.

#include <memory>

#include "app/popup_registry.hpp"
#include "app/window_host.hpp"
#include "sessions/device_connections.hpp"

namespace corvane::app {

class AppHandle;

// Readies the keys and, once the groups key is ready, the token store sealed with it
// (without the key a stored token file would only fail to open); destroys leftover
// pop-out windows, switches
// off the main window's native frame, emits `decorations_state` and starts the
// background services. Never fails: each failing step is reported and passed over.
// Main thread.
void setup_app(AppHandle& app, std::shared_ptr<sessions::DeviceConnections> connections);

// Main thread. A destroyed window releases its pop-out subscriptions; the destroyed
// main window also destroys every pop-out and starts the graceful MQTT shutdown; the
// focused main window starts the network check.
void handle_window_event(AppHandle& app, const std::shared_ptr<PopupRegistry::Map>& popups,
                         const WindowEvent& event);

}  // namespace corvane::app
