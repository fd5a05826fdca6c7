#include "app/synchronous_commands.hpp"

#include "app/dispatcher.hpp"
#include "app/local_ip.hpp"
#include "platform/connection_settings.hpp"

namespace corvane::app {

void register_synchronous_commands(Dispatcher& dispatcher) {
  dispatcher.add_sync("get_otg_device_ip", [](CommandCall&) -> CommandOutcome {
    return nlohmann::json(platform::connection_settings().otg_address());
  });
  dispatcher.add_sync("get_local_ip", [](CommandCall& call) -> CommandOutcome {
    return nlohmann::json(get_local_ip(call.args.optional_text("targetIp")));
  });
}

}  // namespace corvane::app
