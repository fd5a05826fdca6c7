#pragma once
// Sending events to every window: what an area needs of the application's emitter.

#include <string_view>

#include "core/result.hpp"
#include "host/value.hpp"

namespace corvane::host {

class Events {
 public:
  virtual ~Events() = default;
  // Sends `payload` to every window and listener. For events whose payload travels as
  // JSON text, an object given here is written as that text (keys in their order here).
  // Refuses, and sends nothing, a name that is not a valid event name or not one of the
  // application's events. A window that has gone away is no error. Any thread.
  virtual Status emit(std::string_view event, Value payload) = 0;
};

}  // namespace corvane::host
