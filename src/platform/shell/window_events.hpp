#pragma once
// What the native shell reports to the application shell: its window events, and the
// registry to which it adds one EventSink per window. The application's own window
// interface is implemented over the shell one layer up, which depends on this one.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/ipc.hpp"

namespace corvane::platform {

struct WindowEvent {
  enum class Kind { created, destroyed, focus_changed, close_requested };
  Kind kind;
  std::string label;
  bool focused = false;  // for focus_changed
};

// Where the back end's events go: the shell adds a sink per window once its view exists
// and removes it when the window is destroyed. Called on the GTK thread.
class EventSinkRegistry {
 public:
  virtual ~EventSinkRegistry() = default;
  virtual void add_sink(std::shared_ptr<EventSink> sink) = 0;
  virtual void remove_sink(const EventSink* sink) = 0;
};

}  // namespace corvane::platform
