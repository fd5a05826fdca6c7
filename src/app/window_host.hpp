#pragma once
// The windows of the application as the shell sees them, whoever shows them: the
// native web-view shell (one GTK window per label) or the loopback bridge (one or more
// sockets per label). Every call may come from any thread; the host moves window work
// to its own main thread and never blocks the caller waiting for it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

inline constexpr std::string_view k_main_window = "main";

enum class WindowEventKind { destroyed, focused, unfocused };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Labels of the windows that exist now.
  virtual std::vector<std::string> labels() const = 0;
  virtual bool exists(std::string_view label) const = 0;

  // Opens a window showing `page` ("popup.html") with `query` (without "?").
  virtual void create_window(std::string label, std::string page, std::string query) = 0;
  // Asks the window to close, as its own close button would.
  virtual void request_close(std::string label) = 0;
  // Destroys the window; its destroyed event follows.
  virtual void destroy(std::string label) = 0;
  // Native title bar and frame on or off.
  virtual void set_decorations(std::string label, bool on) = 0;

  // The shell's window-event handler; the host calls it on its main thread for every
  // event of every window. Set once, before the event loop runs.
  virtual void set_event_handler(std::function<void(const WindowEvent&)> handler) = 0;
  // Runs `fn` on the host's main thread (where the dispatcher and window events run).
  virtual void post_to_main(std::function<void()> fn) = 0;
};

}  // namespace corvane::app
