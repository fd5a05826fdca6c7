/*
 * Registers two commands that answer directly, one from the connection settings and one from the
 * local address lookup.
 */
#include "app/synchronous_commands.hpp"

#include "app/local_ip.hpp"
#include "platform/connection_settings.hpp"

namespace corvane::app {

void register_synchronous_commands(host::CommandRegistry& registry) {
  using host::CommandCall;
  using host::CommandOutcome;
  registry.add_sync("get_otg_device_ip", [](CommandCall&) -> CommandOutcome {
    return host::Value(platform::connection_settings().otg_address());
  });
  registry.add_sync("get_local_ip", [](CommandCall& call) -> CommandOutcome {
    // A missing targetIp is no error here; get_local_ip decides what it means.
    return host::Value(get_local_ip(call.args.optional_text("targetIp")));
  });
}

}  // namespace corvane::app
