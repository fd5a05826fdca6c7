#include "app/native_shell.hpp"

namespace corvane::app {
namespace {

class EmitterSinks final : public platform::EventSinkRegistry {
 public:
  explicit EmitterSinks(EventEmitter& events) : events_(events) {}
  void add_sink(std::shared_ptr<EventSink> sink) override { events_.add_sink(std::move(sink)); }
  void remove_sink(const EventSink* sink) override { events_.remove_sink(sink); }

 private:
  EventEmitter& events_;
};

}  // namespace

Status NativeShell::run(CommandInvoker& invoker, EventEmitter& events,
                        std::function<void()> ready) {
  EmitterSinks sinks(events);
  return shell_.run(invoker, sinks, std::move(ready));
}

void NativeShell::set_event_handler(std::function<void(const WindowEvent&)> handler) {
  shell_.set_event_handler([handler = std::move(handler)](const platform::WindowEvent& event) {
    using Kind = platform::WindowEvent::Kind;
    switch (event.kind) {
      case Kind::destroyed: handler({event.label, WindowEventKind::destroyed}); break;
      case Kind::focus_changed:
        handler(
            {event.label, event.focused ? WindowEventKind::focused : WindowEventKind::unfocused});
        break;
      case Kind::created:
      case Kind::close_requested: break;  // the application acts on neither
    }
  });
}

}  // namespace corvane::app
