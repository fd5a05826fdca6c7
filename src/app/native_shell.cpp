/*
 * Translates between the application's types and those of the platform shell: sinks, file dialogs
 * and window events. Calls go straight through to the shell, except that a file choice turns the
 * dialog's callback into a blocking wait.
 */
#include "app/native_shell.hpp"

#include <future>
#include <memory>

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
  // Lives on this stack frame, so the shell may use the registry only while run() lasts.
  EmitterSinks sinks(events);
  return shell_.run(invoker, sinks, std::move(ready));
}

// The chooser keeps `this` and must not outlive the shell. It blocks its caller until the dialog
// answers, so calling it on the GTK thread would wait for itself.
FileChooser NativeShell::file_chooser() {
  return [this](const std::string& kind, const nlohmann::json& options) {
    // The dialog runs on the GTK thread; a dialog that never ran (the shell ended first)
    // breaks the promise, which counts as cancelled.
    auto answer = std::make_shared<std::promise<nlohmann::json>>();
    auto chosen = answer->get_future();
    shell_.show_dialog(kind, options,
                       [answer](nlohmann::json value) { answer->set_value(std::move(value)); });
    // Leaves the callback as the promise's only owner. With this reference kept, a dropped
    // callback would not break the promise and get() would wait forever.
    answer.reset();
    try {
      const auto value = chosen.get();
      // Anything but a non-empty string, such as null, counts as cancelled.
      if (value.is_string() && !value.get<std::string>().empty())
        return std::optional(value.get<std::string>());
    } catch (const std::future_error&) {
    }
    return std::optional<std::string>();
  };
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
