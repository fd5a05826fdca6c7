#pragma once
// SIGTERM (what a desktop session sends its programs at log-out) and SIGINT (Ctrl-C)
// caught by the GLib main loop: its own handler only wakes the loop, and the work runs
// on the loop's thread, where anything may be done.
//
//   CloseSignals signals([&] { close_main_window(); });
//   gtk_main();

#include <functional>

namespace corvane::platform {

class CloseSignals final {
 public:
  // `on_first` runs once, on the thread of the default main context, at the first of the
  // two signals. From then on both have their default action again, so that a second
  // signal ends the process at once, whatever it is doing. Call from the main thread.
  explicit CloseSignals(std::function<void()> on_first);
  // Gives both signals their default action back, when no signal came.
  ~CloseSignals();

  CloseSignals(const CloseSignals&) = delete;
  CloseSignals& operator=(const CloseSignals&) = delete;

 private:
  // A GLib source function (gboolean, gpointer).
  static int on_signal(void* self);
  void stop_watching();

  std::function<void()> on_first_;
  unsigned term_source_ = 0;  // GLib source ids; 0 once gone
  unsigned interrupt_source_ = 0;
};

}  // namespace corvane::platform
