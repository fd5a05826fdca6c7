#pragma once
// The calls the shell makes into the areas it starts or consults, from its setup hook,
// its window events and its own commands. Each area fills its entries when it registers
// (before the event loop runs); an empty entry means the service is not part of this
// build and the shell leaves that step out.

#include <functional>
#include <string>

#include "core/result.hpp"
#include "records/saved_groups.hpp"

namespace corvane::host {

class AreaContext;

struct ShellServices {
  // Groups store: builds or loads the groups key once per process.
  std::function<Status()> ensure_groups_key;
  // Groups store: the groups file's content as GroupsData JSON text.
  std::function<Result<std::string>()> load_groups;
  // Groups store: the same groups as the store's one parsed copy, shared by every reader
  // and read again only when the file changed. Blocks on file I/O when it has changed.
  std::function<records::SavedGroupsLoad()> load_saved_groups;
  // Unit authentication: loads the token store; reports its own failures. The setup
  // hook calls it only once the groups key is ready, as the store is sealed with it.
  std::function<void()> init_token_store;
  // MQTT sessions: the update batch worker with its restart supervision.
  std::function<void(AreaContext&)> start_mqtt_batching;
  // Connection supervision: supervisor, network monitor, USB-unit monitor.
  std::function<void(AreaContext&)> start_connection_supervisors;
  std::function<void(AreaContext&)> start_network_monitor;
  std::function<void(AreaContext&)> start_otg_monitor;
  // MQTT sessions: graceful shutdown once the main window is gone.
  std::function<void(AreaContext&)> on_main_window_closed;
  // MQTT sessions: after the window loop has ended and before the runtime stops,
  // waits (bounded) for that shutdown to finish, so its DISCONNECTs go out.
  std::function<void()> finish_shutdown;
  // Connection supervision: the focus-driven network check.
  std::function<void(AreaContext&)> on_window_focused;
};

}  // namespace corvane::host
