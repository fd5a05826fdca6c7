/*
 * Checks an event's name, brings its payload into the form the events table asks for and hands it
 * to a copy of the sink list. The mutex guards that list alone and is free again before a sink is
 * called, so a sink may add or remove sinks during its own delivery without a deadlock.
 */
#include "app/event_emitter.hpp"

#include <algorithm>
#include <map>
#include <optional>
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

Result<const EventSpec*> EventEmitter::checked(std::string_view event) const {
  if (!is_valid_event_name(event)) {
    return Err("invalid event name '" + std::string(event) + "'");
  }
  const EventSpec* spec = find_event(event);
  if (spec == nullptr) return Err("unknown event '" + std::string(event) + "'");
  return spec;
}

// The copy shares ownership: a sink removed during a delivery stays alive until the loop ends and
// may still get this event.
std::vector<std::shared_ptr<EventSink>> EventEmitter::targets() const {
  std::lock_guard lock(mutex_);
  return sinks_;
}

namespace {

void deliver_to(EventSink& sink, std::string_view event, const host::Value& payload) {
  try {
    sink.deliver(event, payload);
  } catch (...) {  // a window going away mid-delivery is no error of the emitter
  }
}

}  // namespace

Status EventEmitter::emit(std::string_view event, host::Value payload) {
  auto spec = checked(event);
  if (!spec) return Err(spec.error());
  // A string counts as finished JSON text; dumping it again would wrap it in a second pair of
  // quotes.
  if ((*spec)->form == PayloadForm::json_text && !payload.is_string()) {
    payload = payload.dump();
  }
  for (const auto& sink : targets()) deliver_to(*sink, event, payload);
  return {};
}

Status EventEmitter::emit_shares(std::string_view event, const host::WindowShare& share) {
  auto spec = checked(event);
  if (!spec) return Err(spec.error());
  // An empty share is stored too, so a label that gets nothing is also asked once.
  std::map<std::string, std::optional<host::Value>, std::less<>> shares;
  for (const auto& sink : targets()) {
    const std::string label = sink->window_label();
    auto found = shares.find(label);
    if (found == shares.end()) {
      std::optional<host::Value> payload = share(label);
      if (payload && (*spec)->form == PayloadForm::json_text && !payload->is_string()) {
        payload = payload->dump();
      }
      found = shares.emplace(label, std::move(payload)).first;
    }
    if (found->second) deliver_to(*sink, event, *found->second);
  }
  return {};
}

}  // namespace corvane::app
