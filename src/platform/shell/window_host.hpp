#pragma once
// What the native shell offers the application shell: the windows by label, and the
// registry to which the shell adds one EventSink per window.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ipc.hpp"

namespace corvane::platform {

struct WindowEvent {
  enum class Kind { created, destroyed, focus_changed, close_requested };
  Kind kind;
  std::string label;
  bool focused = false;  // for focus_changed
};

// Every member may be called from any thread; window work runs on the GTK thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual std::vector<std::string> window_labels() const = 0;
  // Destroys the window at once (no unload handlers); a missing label is no error.
  virtual void destroy_window(const std::string& label) = 0;
  // The native title bar and frame; the main window starts with them on.
  virtual void set_decorations(const std::string& label, bool on) = 0;
};

// Where the back end's events go: the shell adds a sink when a window's page exists and
// removes it when the window is destroyed. Called on the GTK thread.
class EventSinkRegistry {
 public:
  virtual ~EventSinkRegistry() = default;
  virtual void add_sink(std::shared_ptr<app::EventSink> sink) = 0;
  virtual void remove_sink(const app::EventSink* sink) = 0;
};

// Runs once on the GTK thread after the main window exists.
using SetupHook = std::function<void(WindowHost&)>;
// Runs on the GTK thread for every window event.
using WindowEventHandler = std::function<void(WindowHost&, const WindowEvent&)>;

}  // namespace corvane::platform
