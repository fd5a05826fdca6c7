#pragma once
// The loopback bridge: serves the packed pages over HTTP on a loopback address and
// carries commands and events over one WebSocket per window. Started only on request
// (headless runs, browser tests); it stands in for the native windows then.
//
// Protocol, one JSON text message each:
//   page -> back end  {"id":<n>,"cmd":"<name>","args":{...}}
//                     {"focus":true|false}                (window focus changed)
//                     {"id":<n>,"dialog":"save","options":{title,defaultPath,filters}}
//                                                         (answered with the path or null)
//                     {"chooser":<c>,"answer":<path, list of paths or null>}
//                                                         (a path chooser's answer)
//                     "plugin:event|emit" / "plugin:event|emit_to" commands are answered
//                     here, as the native shell does: the page's event goes to every
//                     socket (or to the target window's) as an event message.
//                     A binary frame, or a text that is not a request, is answered
//                     with an error, under the request's id when one can be read.
//   back end -> page  {"id":<n>,"ok":true,"value":<result>}
//                     {"id":<n>,"ok":false,"error":<text or {code,message}>}
//                     {"event":"<name>","payload":<payload>}
//                     {"window":{"op":"create","label":..,"page":..,"query":..}} (to "main")
//                     {"window":{"op":"close"}} / {"window":{"op":"destroy"}}
//                     {"chooser":{"id":<c>,"kind":"save"|"open","title",...,"path"}}
//                                                         (show a path chooser)
//                     {"chooser":<c>,"error":<text>} / {"chooser":<c>,"done":true}
//                                                         (the answer refused, or taken)
// The save and open dialogs are answered from the environment in automated runs, else by
// the page: it shows a path chooser and answers with what the person typed, which is
// checked here (page_chooser.hpp) before it is used.
// Closing a socket whose label is not "main" destroys that window once its last socket
// is gone; the main window's socket may reconnect (a reload) and destroys nothing. The
// main window is destroyed by `close_main_window` (signals) or `destroy("main")`.
//
// A page that stops reading cannot stall the bridge or swell its memory (`BridgeLimits`):
// while more than a low mark waits for it, or too many of its calls are still running,
// its socket's requests are not read; what waits for it counts the messages being written,
// queued, and answered but not yet queued; a socket over the bound of that, or whose
// message does not go out in time, is closed; the other sockets carry on. A failed accept
// (descriptors ran out) is logged and retried after a pause.
//
// All network work runs on the given io_context, which is the shell's main loop.
// Arguments, results and payloads are never logged: they carry secrets.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "app/asset_source.hpp"
#include "app/bridge/main_route.hpp"
#include "app/event_emitter.hpp"
#include "app/ipc.hpp"
#include "app/save_dialog.hpp"
#include "app/window_host.hpp"
#include "core/result.hpp"

namespace corvane::app::bridge {

class Session;

struct BridgeLimits {
  // Bytes that may wait for one socket's page (written, queued or on their way to the
  // queue) before the socket is closed.
  std::size_t max_queued_bytes = 64u * 1024 * 1024;
  // While more than this waits for the page, its further requests are not read.
  std::size_t pause_reading_bytes = 4u * 1024 * 1024;
  // Nor while this many of its calls have not answered yet: each may still bring a large
  // reply after reading stopped. Further calls wait to be read; none is refused.
  std::size_t max_calls_in_flight = 16;
  // How long one message (or the closing handshake) may take to go out.
  std::chrono::milliseconds drain_limit{15000};
  // The pause before accepting again after an accept failed.
  std::chrono::milliseconds accept_retry_pause{250};
  // How long a refused connection's further input is read and dropped before it is
  // closed, so that the client reads the status instead of a reset.
  std::chrono::milliseconds linger{2000};
};

class BridgeServer final : public WindowHost {
 public:
  BridgeServer(boost::asio::io_context& main_loop, const AssetSource& assets, std::string token,
               BridgeLimits limits = {});
  ~BridgeServer() override;

  // Binds `address` (a loopback address only) and `port` (0: a free one); answers the
  // bound port.
  Result<std::uint16_t> listen(const std::string& address, std::uint16_t port);
  // Starts accepting. `invoker` answers commands; every socket becomes a sink of `events`.
  void start(CommandInvoker& invoker, EventEmitter& events);

  // Where every path chosen in a save dialog is recorded; set before `start`.
  void use_save_paths(SaveDialogPaths& paths) { save_paths_ = &paths; }

  // A "save" or "open" dialog (options: title, defaultPath, filters, directory,
  // multiple) for the page `label`: the scripted answer when the environment gives one,
  // else the answer of the page's path chooser, shown in that page alone (of several
  // pages of one label, the one whose command came last: the one that asked). `done`
  // gets the checked path (a list for several files), or null when the person cancelled,
  // no such page is open or it went away before answering. The chooser starts in the
  // folder of the newest chosen path that is there now (a save that failed wrote
  // nothing, so its folder is not proposed again), else in the home folder. Main thread
  // only; `done` runs there, once.
  void choose_path(const std::string& label, const std::string& kind, nlohmann::json options,
                   std::function<void(nlohmann::json)> done);
  // Whether the main window is going away: a chooser asked from another thread waits no
  // longer then. Any thread.
  bool closing() const { return closing_.load(); }

  const std::string& token() const { return token_; }
  std::uint16_t port() const { return port_; }

  // The main window goes away: its destroyed event runs, then every socket is closed
  // and the main loop stops once none is left (or after a short grace time).
  void close_main_window();

  // WindowHost
  std::vector<std::string> labels() const override;
  bool exists(std::string_view label) const override;
  void create_window(std::string label, std::string page, std::string query) override;
  // The same, in a window of `width` x `height` pixels when both are given: a page opens
  // its pop-outs at the size the native shell would give them.
  void create_window(std::string label, std::string page, std::string query,
                     std::optional<std::pair<int, int>> size);
  void request_close(std::string label) override;
  void destroy(std::string label) override;
  void set_decorations(std::string label, bool on) override;
  void set_event_handler(std::function<void(const WindowEvent&)> handler) override;
  void post_to_main(std::function<void()> fn) override;

 private:
  friend class Session;

  void accept_next();
  void retry_accept(const boost::system::error_code& error);
  void on_session_open(const std::shared_ptr<Session>& session);
  void on_session_closed(Session* session);
  void on_focus(const std::string& label, bool focused);
  // The same for the page `asker` itself (its own dialog call).
  void choose_path_in(Session* asker, const std::string& kind, nlohmann::json options,
                      std::function<void(nlohmann::json)> done);
  // `session` sent a command: a dialog the back end opens for its label goes to it.
  void on_call_from(Session* session);
  void on_chooser_answer(Session* session, const nlohmann::json& message);
  void cancel_choosers(const Session* session);
  void send_window_op(const std::string& label, const std::string& message, bool then_close);
  // A page's own event, to every socket or only to those of `target`.
  void relay_page_event(const std::string& target, const std::string& message);
  void stop_when_empty();
  void fire(const WindowEvent& event);

  boost::asio::io_context& main_;
  const AssetSource& assets_;
  std::string token_;
  BridgeLimits limits_;
  std::uint16_t port_ = 0;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_timer_;
  bool accept_failing_ = false;
  CommandInvoker* invoker_ = nullptr;
  EventEmitter* events_ = nullptr;
  std::function<void(const WindowEvent&)> handler_;
  SaveDialogPaths* save_paths_ = nullptr;
  std::atomic<bool> closing_{false};

  // The path choosers the pages show, by their number. Main-thread only.
  struct PendingChoice {
    Session* session;
    std::string kind;
    nlohmann::json options;
    std::function<void(nlohmann::json)> done;
  };
  std::map<std::uint64_t, PendingChoice> choices_;
  std::uint64_t next_choice_ = 1;
  // The paths chosen last, newest at the back, for the chooser's next start.
  std::vector<std::string> recent_choices_;
  // Per label, the page whose command came last. Main-thread only.
  std::map<std::string, Session*> last_caller_;

  // Main-thread only.
  std::map<std::string, std::set<std::shared_ptr<Session>>> sessions_;
  bool main_destroyed_ = false;
  boost::asio::steady_timer grace_timer_;
  // Shared with answers and events in flight; closed when the server goes.
  std::shared_ptr<MainRoute> route_;

  // Read from any thread.
  mutable std::mutex labels_mutex_;
  std::set<std::string> labels_;
};

}  // namespace corvane::app::bridge
