#include "app/event_emitter.hpp"

#include <algorithm>
#include <string>

#include "app/events_table.hpp"

namespace corvane::app {

void EventEmitter::add_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void EventEmitter::remove_sink(const EventSink* sink) {
  std::lock_guard lock(mutex_);
  std::erase_if(sinks_, [sink](const auto& s) { return s.get() == sink; });
}

std::size_t EventEmitter::sink_count() const {
  std::lock_guard lock(mutex_);
  return sinks_.size();
}

Status EventEmitter::emit(std::string_view event, host::Value payload) {
  if (!is_valid_event_name(event)) {
    return Err("invalid event name '" + std::string(event) + "'");
  }
  const EventSpec* spec = find_event(event);
  if (spec == nullptr) return Err("unknown event '" + std::string(event) + "'");
  if (spec->form == PayloadForm::json_text && !payload.is_string()) {
    payload = payload.dump();
  }
  std::vector<std::shared_ptr<EventSink>> targets;
  {
    std::lock_guard lock(mutex_);
    targets = sinks_;
  }
  for (const auto& sink : targets) {
    try {
      sink->deliver(event, payload);
    } catch (...) {  // a window going away mid-delivery is no error of the emitter
    }
  }
  return {};
}

}  // namespace corvane::app
