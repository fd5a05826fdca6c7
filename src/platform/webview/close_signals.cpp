#include "platform/webview/close_signals.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

namespace corvane::platform {

CloseSignals::CloseSignals(std::function<void()> on_first) : on_first_(std::move(on_first)) {
  term_source_ = g_unix_signal_add(SIGTERM, &CloseSignals::on_signal, this);
  interrupt_source_ = g_unix_signal_add(SIGINT, &CloseSignals::on_signal, this);
}

CloseSignals::~CloseSignals() { stop_watching(); }

// GLib gives a signal its default action back once no source watches it any more.
void CloseSignals::stop_watching() {
  if (term_source_ != 0) g_source_remove(term_source_);
  if (interrupt_source_ != 0) g_source_remove(interrupt_source_);
  term_source_ = 0;
  interrupt_source_ = 0;
}

int CloseSignals::on_signal(void* data) {
  auto* self = static_cast<CloseSignals*>(data);
  // Both sources go now; GLib lets go of the one it is running as this returns, and the
  // signals' default actions are back before anything else runs on the loop.
  self->stop_watching();
  if (self->on_first_) self->on_first_();
  return G_SOURCE_REMOVE;
}

}  // namespace corvane::platform
