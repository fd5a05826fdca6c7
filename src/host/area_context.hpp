#pragma once
// What an area reaches of the running application, at registration and in every
// command call: the managed state by type, the events to the windows, the runtime,
// and the shell's start-up and shutdown slots that an area fills.

#include "core/runtime.hpp"
#include "host/events.hpp"
#include "host/managed_state.hpp"
#include "host/shell_services.hpp"

namespace corvane::host {

class AreaContext {
 public:
  virtual ~AreaContext() = default;
  virtual ManagedState& state() = 0;
  virtual Events& events() = 0;
  virtual Runtime& runtime() = 0;
  virtual ShellServices& services() = 0;
};

}  // namespace corvane::host
