#pragma once
// What the native shell offers the application shell: the windows by label, and the
// registry to which the shell adds one EventSink per window.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc.hpp"

namespace corvane::platform {

struct WindowEvent {
  enum class Kind { created, destroyed, focus_changed, close_requested };
  Kind kind;
  std::string label;
  bool focused = false;  // for focus_changed
};

// Every member may be called from any thread; window work runs on the GTK thread and
// the caller never waits for it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual std::vector<std::string> labels() const = 0;
  virtual bool exists(std::string_view label) const = 0;
  // Opens a window showing `page` ("popup.html") with `query` (without "?").
  virtual void create_window(std::string label, std::string page, std::string query) = 0;
  // Closes the window through its page's unload handlers, as its close button would.
  virtual void request_close(std::string label) = 0;
  // Destroys the window at once (no unload handlers); a missing label is no error.
  virtual void destroy(std::string label) = 0;
  // The native title bar and frame; the main window starts with them on.
  virtual void set_decorations(std::string label, bool on) = 0;
  // Called on the GTK thread for every window event. Set before run().
  virtual void set_event_handler(std::function<void(const WindowEvent&)> handler) = 0;
  // Runs `fn` on the GTK thread.
  virtual void post_to_main(std::function<void()> fn) = 0;
};

// Where the back end's events go: the shell adds a sink per window once its view exists
// and removes it when the window is destroyed. Called on the GTK thread.
class EventSinkRegistry {
 public:
  virtual ~EventSinkRegistry() = default;
  virtual void add_sink(std::shared_ptr<app::EventSink> sink) = 0;
  virtual void remove_sink(const app::EventSink* sink) = 0;
};

}  // namespace corvane::platform
