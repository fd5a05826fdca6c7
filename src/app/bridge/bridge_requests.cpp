/*
 * Sorts each text frame a page sends by its keys and, where a request id is due an answer, builds
 * the JSON reply. Focus notices and chooser answers go straight to the server; dialogs, page
 * events and window commands are dealt with here through `server_`. The remaining commands go to
 * the invoker, whose reply comes back over the shared route before the session is touched. Work
 * that finishes later holds the session weakly, so a reply for a page that has gone is dropped.
 */
#include "app/bridge/bridge_session.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/bridge/request_id.hpp"
#include "core/json_nesting.hpp"
#include "platform/shell/shell_permissions.hpp"

namespace corvane::app::bridge {
namespace {

using nlohmann::json;

// Answers keep the order of their keys: the message is insertion-ordered as well.
std::string reply_text(const json& id, InvokeReply reply) {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["id"] = id;
  message["ok"] = reply.ok;
  if (reply.ok) {
    message["value"] = std::move(reply.value);
  } else {
    message["error"] = std::move(reply.error);
  }
  // A value may hold bytes that are not valid UTF-8; they are replaced, where the default handler
  // would throw.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The window size a page asked for, when it gave a width and a height in pixels.
std::optional<std::pair<int, int>> window_size(const json& args) {
  const auto pixels = [&args](const char* key) -> std::optional<int> {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    // Read as 64 bits and range-checked before narrowing, so 4294967297 is refused rather than cut
    // down to 1. An unsigned value too large for 64 signed bits turns negative and is refused too.
    const auto value = it->get<std::int64_t>();
    if (value < 1 || value > 32767) return std::nullopt;
    return static_cast<int>(value);
  };
  const auto width = pixels("width"), height = pixels("height");
  // A width of 800 without a usable height counts as no size at all.
  if (!width || !height) return std::nullopt;
  return std::pair{*width, *height};
}

}  // namespace

// Takes the raw frame because there may be no parsed message to read an id from. Without a
// readable id the reply carries null.
void Session::refuse(std::string_view frame, std::string reason) {
  const json id = readable_request_id(frame).value_or(json(nullptr));
  send(reply_text(id, InvokeReply::failure(std::move(reason))));
}

// The order of the checks matters: nesting is tested on the raw text before parsing, and the
// message must be an object before its keys are looked up. When several keys are present the first
// match wins: focus, chooser, dialog, then cmd.
void Session::handle(const std::string& text) {
  // Copying a deeper request into the call would recurse once per level.
  if (json_nests_deeper_than(text)) {
    refuse(text, "invalid request: nested too deep");
    return;
  }
  // With exceptions switched off, a bad text gives a discarded value instead of a throw.
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    refuse(text, "invalid request: not JSON");
    return;
  }
  if (!message.is_object()) {
    send(reply_text(nullptr, InvokeReply::failure("invalid request: not a JSON object")));
    return;
  }
  // A focus notice gets no reply. A focus that is not true or false falls through to the checks
  // below.
  if (const auto focus = message.find("focus"); focus != message.end() && focus->is_boolean()) {
    server_.on_focus(label_, focus->get<bool>());
    return;
  }
  if (const auto chooser = message.find("chooser"); chooser != message.end()) {
    server_.on_chooser_answer(this, message);
    return;
  }
  // Looked up with `contains` first, since `[]` on this mutable object would insert a missing key.
  const json id = message.contains("id") ? message["id"] : json(nullptr);
  const auto cmd = message.find("cmd");
  // A missing id, 1.5 and "7" all end here, and the reply echoes what was sent.
  if (!id.is_number_integer() && !id.is_number_unsigned()) {
    send(reply_text(id, InvokeReply::failure("invalid request: id must be a whole number")));
    return;
  }
  // Noted before the call runs, so that a dialog the back end opens for this label during the call
  // finds this page.
  server_.on_call_from(this);
  if (const auto dialog = message.find("dialog"); dialog != message.end()) {
    answer_dialog(id, *dialog, message.contains("options") ? message["options"] : json::object());
    return;
  }
  if (cmd == message.end() || !cmd->is_string()) {
    send(reply_text(id, InvokeReply::failure("invalid request: cmd must be a text")));
    return;
  }
  // Only the value of "args" is moved out, so the iterator `cmd` into the same object stays valid.
  json args = message.contains("args") ? std::move(message["args"]) : json::object();
  if (*cmd == "plugin:event|emit" || *cmd == "plugin:event|emit_to") {
    send(reply_text(id, relay_page_event(cmd->get<std::string>(), args)));
    return;
  }
  if (cmd->get<std::string>().starts_with("plugin:window|") ||
      *cmd == "plugin:webview|create_webview_window") {
    send(reply_text(id, window_call(cmd->get<std::string>(), args)));
    return;
  }
  // The callback may outlive the session, so it captures shared or copied state and no `this`.
  std::weak_ptr<Session> weak = weak_from_this();
  // Counts towards `max_calls_in_flight`. Requests answered further up never reach this line.
  ++calls_in_flight_;
  server_.invoker_->invoke(
      label_, cmd->get<std::string>(), std::move(args),
      [weak, route = server_.route_, transit = in_transit_, id](InvokeReply reply) {
        auto reply_line = reply_text(id, std::move(reply));
        const std::size_t size = reply_line.size();
        // The reply counts as waiting while it travels to the main loop: 1000 bytes are added here
        // and the same 1000 taken off when the posted function runs.
        transit->fetch_add(size);
        route->post([weak, transit, size, reply_line = std::move(reply_line)]() mutable {
          // Taken off before the session is looked up, so the count is right even if the page has
          // gone.
          transit->fetch_sub(size);
          if (auto self = weak.lock()) self->answer(std::move(reply_line));
        });
      });
}

InvokeReply Session::relay_page_event(const std::string& command, const json& args) {
  if (auto allowed = platform::check_shell_call(command, label_, true); !allowed) {
    return InvokeReply::failure(allowed.error());
  }
  // `find` on something that is not an object gives `end()`, so the lookup may come before the
  // object test.
  const auto event = args.find("event");
  if (!args.is_object() || event == args.end() || !event->is_string() ||
      event->get<std::string>().empty()) {
    return InvokeReply::failure("invalid args event for command " + command);
  }
  // Stays empty for a plain emit, which the server reads as every socket.
  std::string target;
  if (command == "plugin:event|emit_to") {
    const auto it = args.find("target");
    if (it == args.end() || !it->is_string()) {
      return InvokeReply::failure("invalid args target for command " + command);
    }
    target = it->get<std::string>();
  }
  // Built anew from the event and its payload, so other keys in `args` do not reach the pages.
  json out = json::object();
  out["event"] = *event;
  out["payload"] = args.contains("payload") ? args["payload"] : json(nullptr);
  server_.relay_page_event(target, out.dump(-1, ' ', false, json::error_handler_t::replace));
  return InvokeReply::success(nullptr);
}

InvokeReply Session::window_call(const std::string& command, const json& args) {
  if (auto allowed = platform::check_shell_call(command, label_, true); !allowed) {
    return InvokeReply::failure(allowed.error());
  }
  // A missing key and a value that is not text both read as empty.
  const auto text = [&args](const char* key) {
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // "plugin:window|close" gives "close".
  const std::string name = command.substr(command.find('|') + 1);
  const std::string label = text("label");
  if (name == "create_webview_window") {
    std::string url = text("url");
    if (server_.exists(label)) {
      return InvokeReply::failure("a window with the label " + label + " already exists");
    }
    if (auto allowed = platform::check_window_request(label, url); !allowed) {
      return InvokeReply::failure(allowed.error());
    }
    while (url.starts_with("/")) url.erase(0, 1);
    // "/popup.html?id=4" becomes page "popup.html" with query "id=4"; "?id=4" alone has no page
    // and opens "popup.html" with that query.
    const auto query = url.find('?');
    std::string page = url.substr(0, query);
    server_.create_window(label, page.empty() ? "popup.html" : page,
                          query == std::string::npos ? "" : url.substr(query + 1),
                          window_size(args));
    return InvokeReply::success(nullptr);
  }
  if (name == "get_all_windows") return InvokeReply::success(server_.labels());
  // A call without a label means the caller's own window.
  const std::string target = label.empty() ? label_ : label;
  if (!server_.exists(target)) return InvokeReply::failure("window not found");
  // Close and destroy are only posted to the main loop, so the success below says that the request
  // was taken, not that the window is gone.
  if (name == "close") {
    server_.request_close(target);
  } else if (name == "destroy") {
    server_.destroy(target);
  } else if (name == "is_maximized") {
    return InvokeReply::success(false);
  } else if (name == "title") {
    return InvokeReply::success(target);
  } else if (name != "show" && name != "set_focus" && name != "minimize" && name != "maximize" &&
             name != "unmaximize" && name != "internal_toggle_maximize" &&
             name != "start_dragging") {
    // The names listed in the condition above are accepted and do nothing; the others are refused
    // here.
    return InvokeReply::failure("Command " + command + " not found");
  }
  return InvokeReply::success(nullptr);
}

void Session::answer_dialog(const json& id, const json& kind, const json& options) {
  // A kind that is not text equals neither word, so the conversion to a string below cannot throw.
  if (kind != "save" && kind != "open") {
    send(reply_text(id, InvokeReply::failure("unsupported dialog")));
    return;
  }
  std::weak_ptr<Session> weak = weak_from_this();
  // The reply goes out when the choice is made. A cancelled dialog is still a success, with the
  // value null.
  server_.choose_path_in(this, kind.get<std::string>(), options, [weak, id](json chosen) {
    if (auto self = weak.lock())
      self->send(reply_text(id, InvokeReply::success(std::move(chosen))));
  });
}

}  // namespace corvane::app::bridge
