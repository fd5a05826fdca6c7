#pragma once
// What waits for one page of the loopback bridge, and whether the page's further
// requests wait to be read meanwhile.

#include <cstddef>

#include "app/bridge/bridge_server.hpp"

namespace corvane::app::bridge {

struct PageBacklog {
  std::size_t writing_bytes = 0;     // the message being written
  std::size_t queued_bytes = 0;      // the messages behind it
  std::size_t in_transit_bytes = 0;  // made on other threads and not queued yet
  std::size_t unanswered_calls = 0;  // invoked and not answered yet

  std::size_t waiting_bytes() const { return writing_bytes + queued_bytes + in_transit_bytes; }
};

// Reading pauses while more than the limit's bytes wait, or while as many calls as the
// limit allows have not answered.
inline bool reading_must_pause(const PageBacklog& backlog, const BridgeLimits& limits) {
  return backlog.waiting_bytes() > limits.pause_reading_bytes ||
         backlog.unanswered_calls >= limits.max_calls_in_flight;
}

}  // namespace corvane::app::bridge
