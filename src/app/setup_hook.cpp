/*
 * Brings the services up once at start and afterwards reacts to window events. Setup runs from the
 * groups key to the token store, then the windows, then the background services; a service whose
 * callback is empty is skipped. Pop-outs are recognized by their label both at start, as
 * leftovers, and when the main window goes.
 */
#include "app/setup_hook.hpp"

#include <cstdio>

#include "app/app_handle.hpp"

namespace corvane::app {

void setup_app(AppHandle& app, std::shared_ptr<sessions::DeviceConnections> connections) {
  host::ShellServices& services = app.services();
  bool key_ready = false;
  // Without this callback key_ready stays false, so the token store is skipped just as after a
  // failure.
  if (services.ensure_groups_key) {
    if (auto ready = services.ensure_groups_key(); !ready) {
      std::fprintf(stderr, "[ENCRYPTION] Failed to initialize groups key: %s\n",
                   ready.error().c_str());
    } else {
      key_ready = true;
    }
  }
  if (services.init_token_store) {
    if (key_ready) {
      services.init_token_store();
    } else {
      std::fprintf(stderr, "[CorvaneAuth] token store not loaded: the groups key is not ready\n");
    }
  }

  // labels() returns its own vector, so destroying windows inside the loop cannot disturb the
  // iteration.
  for (const std::string& label : app.windows().labels()) {
    if (!is_popout_label(label)) continue;
    std::printf("[STARTUP] Cleaning up orphaned widget popout: %s\n", label.c_str());
    app.windows().destroy(label);
  }
  std::fflush(stdout);

  // The event that follows goes out whether or not a main window exists.
  if (app.windows().exists(k_main_window))
    app.windows().set_decorations(std::string(k_main_window), false);
  (void)app.events().emit("decorations_state", R"({"decorations":false,"platform":"other"})");

  // The services keep their own reference to the connections state.
  (void)connections;
  if (services.start_mqtt_batching) services.start_mqtt_batching(app);
  if (services.start_connection_supervisors) services.start_connection_supervisors(app);
  if (services.start_network_monitor) services.start_network_monitor(app);
  if (services.start_otg_monitor) services.start_otg_monitor(app);
}

void handle_window_event(AppHandle& app, const std::shared_ptr<PopupRegistry::Map>& popups,
                         const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::destroyed:
      // This runs for every destroyed window, so it has to stand before the return that ends the
      // work for pop-outs.
      start_release_popout_subscriptions(app, popups, event.label);
      if (event.label != k_main_window) return;
      for (const std::string& label : app.windows().labels()) {
        if (!is_popout_label(label)) continue;
        std::printf("[SHUTDOWN] Force-destroying popout: %s\n", label.c_str());
        // The destroyed event of this pop-out comes back through this handler and stops at the
        // label check above.
        app.windows().destroy(label);
        popups->remove(label);
      }
      std::fflush(stdout);
      if (app.services().on_main_window_closed) app.services().on_main_window_closed(app);
      return;
    case WindowEventKind::focused:
      if (event.label == k_main_window && app.services().on_window_focused)
        app.services().on_window_focused(app);
      return;
    case WindowEventKind::unfocused: return;
  }
}

}  // namespace corvane::app
