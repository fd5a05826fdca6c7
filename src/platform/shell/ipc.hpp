#pragma once
// The meeting point of the page transports (the native web view and the loopback
// bridge) and the back end: a transport hands each command call to a CommandInvoker
// and registers an EventSink per window to receive events.
//
// Answers and event payloads are `nlohmann::ordered_json`: their objects keep the order
// in which their keys were written, and a transport serialises them unchanged, so the
// page sees every record with its keys in declared order.
// Transports never log arguments, results or payloads: they carry secrets.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::platform {

// The answer to one command call: `value` on success; on failure `error` is a JSON
// string or an object {code, message}.
struct InvokeReply {
  bool ok = false;
  nlohmann::ordered_json value;
  nlohmann::ordered_json error;

  static InvokeReply success(nlohmann::ordered_json v) { return {true, std::move(v), nullptr}; }
  static InvokeReply failure(nlohmann::ordered_json e) { return {false, nullptr, std::move(e)}; }
};

// Called exactly once per call, on any thread.
using ReplyFn = std::function<void(InvokeReply)>;

class CommandInvoker {
 public:
  virtual ~CommandInvoker() = default;
  // `window_label` comes from the transport's own record of the calling window, never
  // from the page. Called on the transport's thread; must not block.
  virtual void invoke(std::string_view window_label, std::string_view command, nlohmann::json args,
                      ReplyFn reply) = 0;
};

// One per window (or loopback socket). `payload` is the event's payload as it goes to
// the page: a JSON value (object, or a string holding JSON text).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual std::string window_label() const = 0;
  // Called on any thread; the sink moves it to its own thread. Failures are dropped.
  virtual void deliver(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace corvane::platform
