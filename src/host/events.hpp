#pragma once
// Sending events to every window: what an area needs of the application's emitter.

#include <functional>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "host/value.hpp"

namespace corvane::host {

// Pop-out windows are labelled with this prefix; the label is also the owner name of
// their topic subscriptions.
inline constexpr std::string_view k_popout_prefix = "kq-widget-popup-";

inline bool is_popout_label(std::string_view label) { return label.starts_with(k_popout_prefix); }

// One window's share of an event: its payload, or nothing to send that window none.
using WindowShare = std::function<std::optional<Value>(std::string_view window_label)>;

class Events {
 public:
  virtual ~Events() = default;
  // Sends `payload` to every window and listener. For events whose payload travels as
  // JSON text, an object given here is written as that text (keys in their order here).
  // Refuses, and sends nothing, a name that is not a valid event name or not one of the
  // application's events. A window that has gone away is no error. Any thread.
  virtual Status emit(std::string_view event, Value payload) = 0;
  // Whether any window or listener is there to receive an event now. Any thread.
  virtual bool has_listeners() const { return true; }

  // Sends each window what `share` answers for its label, asked once per label and
  // call, on the calling thread. Refuses as `emit` does. A listener that is not a window
  // gets the share of the empty label. Any thread.
  virtual Status emit_shares(std::string_view event, const WindowShare& share) {
    auto whole = share({});
    if (!whole) return {};
    return emit(event, std::move(*whole));
  }
};

}  // namespace corvane::host
