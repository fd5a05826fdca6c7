/*
 * Accepts loopback connections, keeps the open sockets grouped by window label and plays the part
 * of the native window host for them. An accepted connection runs in its own coroutine, and an
 * upgraded one becomes a `Session` that enters through `on_session_open` and leaves through
 * `on_session_closed`. The session maps and pending path choosers belong to the main loop, so
 * window operations are posted there, while the set of labels has a mutex because other threads
 * read it. `listen` comes before `start`, and shutdown runs through `close_main_window`, which
 * stops the loop once the last socket is gone or the grace time is over.
 */
#include "app/bridge/bridge_server.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <nlohmann/json.hpp>

#include "app/bridge/bridge_checks.hpp"
#include "app/bridge/bridge_http.hpp"
#include "app/bridge/bridge_session.hpp"
#include "app/bridge/page_chooser.hpp"
#include "core/logging.hpp"
#include "platform/shell/shell_permissions.hpp"

namespace corvane::app::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using nlohmann::json;

constexpr std::chrono::seconds k_shutdown_grace{3};

// Events for one socket: serialised on the emitting thread, written on the main loop.
class SessionSink final : public EventSink {
 public:
  // Copies the label and shares the byte counter and route, so `deliver` needs no access to the
  // session on the emitting thread. The session holds this sink, so a strong pointer back would
  // keep both alive for ever.
  SessionSink(const std::shared_ptr<Session>& session, std::shared_ptr<MainRoute> route)
      : session_(session),
        label_(session->label()),
        transit_(session->in_transit()),
        route_(std::move(route)) {}
  std::string window_label() const override { return label_; }
  void deliver(std::string_view event, const nlohmann::ordered_json& payload) override {
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["event"] = event;
    message["payload"] = payload;
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::size_t size = text.size();
    // Counted while the text is on its way to the main loop, so a burst of events shows up in the
    // waiting bytes before any of it is queued.
    transit_->fetch_add(size);
    route_->post([weak = session_, transit = transit_, size, text = std::move(text)]() mutable {
      transit->fetch_sub(size);
      if (auto session = weak.lock()) session->send(std::move(text));
    });
  }

 private:
  std::weak_ptr<Session> session_;
  std::string label_;
  std::shared_ptr<std::atomic<std::size_t>> transit_;
  std::shared_ptr<MainRoute> route_;
};

}  // namespace

BridgeServer::BridgeServer(asio::io_context& main_loop, const AssetSource& assets,
                           std::string token, BridgeLimits limits)
    : main_(main_loop),
      assets_(assets),
      token_(std::move(token)),
      limits_(limits),
      acceptor_(main_loop),
      accept_timer_(main_loop),
      grace_timer_(main_loop),
      route_(MainRoute::create(main_loop)) {
  // The main window exists from the start, before its page has opened a socket.
  labels_.insert(std::string(k_main_window));
}

// Sinks and replies in flight share the route and can outlive the server, so it is closed here and
// not merely released.
BridgeServer::~BridgeServer() {
  closing_ = true;
  route_->close();
}

Result<std::uint16_t> BridgeServer::listen(const std::string& address, std::uint16_t port) {
  beast::error_code error;
  const auto ip = asio::ip::make_address(address, error);
  if (error) return Err("invalid bridge address '" + address + "': " + error.message());
  // Tested before the socket is opened, so a refused address leaves nothing behind.
  if (!is_loopback(ip)) return Err("the bridge listens on loopback addresses only, not " + address);
  const tcp::endpoint endpoint(ip, port);
  acceptor_.open(endpoint.protocol(), error);
  // Each step runs only if those before it succeeded, so `error` still holds the first failure
  // when the message is built.
  if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    return Err("cannot listen on " + address + ":" + std::to_string(port) + ": " + error.message());
  // With port 0 the system picks one, and only the bound socket knows it; `endpoint` would still
  // say 0.
  port_ = acceptor_.local_endpoint().port();
  return port_;
}

// Keeps plain pointers, so both objects must stay alive while the bridge runs. On an acceptor that
// was never opened the first accept ends the chain and nothing is served.
void BridgeServer::start(CommandInvoker& invoker, EventEmitter& events) {
  invoker_ = &invoker;
  events_ = &events;
  accept_next();
}

// One accept is pending at a time, and its handler starts the next, directly or after the pause in
// `retry_accept`.
void BridgeServer::accept_next() {
  acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (!acceptor_.is_open()) return;  // closed at shutdown
    if (error) {
      retry_accept(error);
      return;
    }
    if (accept_failing_) {
      accept_failing_ = false;
      log::info(log::target::app, "[BRIDGE] accepting connections again");
    }
    auto token = std::make_shared<const std::string>(token_);
    // Runs detached, so a slow client does not hold up the next accept.
    asio::co_spawn(main_,
                   serve_http(assets_, std::move(socket), token, port_, limits_.linger,
                              [this](beast::tcp_stream stream, std::string label, Request req) {
                                auto session = std::make_shared<Session>(*this, std::move(stream),
                                                                         std::move(label));
                                session->start(std::move(req));
                              }),
                   asio::detached);
    accept_next();
  });
}

// An accept can fail for a while (no descriptor left, no memory): the bridge keeps
// trying rather than going deaf for the rest of the run.
void BridgeServer::retry_accept(const boost::system::error_code& error) {
  // Only the first failure of a run is logged. The flag drops again with the next successful
  // accept.
  if (!accept_failing_) {
    accept_failing_ = true;
    log::warn(log::target::app, "[BRIDGE] accept failed: {}; retrying every {} ms", error.message(),
              limits_.accept_retry_pause.count());
  }
  accept_timer_.expires_after(limits_.accept_retry_pause);
  // A cancelled wait reports an error and ends the retries. The second test covers a wait that had
  // already run out when the acceptor was closed.
  accept_timer_.async_wait([this](beast::error_code wait_error) {
    if (!wait_error && acceptor_.is_open()) accept_next();
  });
}

void BridgeServer::on_session_open(const std::shared_ptr<Session>& session) {
  // An upgrade can finish after the main window has gone; such a socket is closed without being
  // registered.
  if (main_destroyed_) {
    session->close();
    return;
  }
  auto sink = std::make_shared<SessionSink>(session, route_);
  session->sink() = sink;
  sessions_[session->label()].insert(session);
  {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(session->label());
  }
  // Added last, so the session is already listed under its label when the emitter learns of it.
  events_->add_sink(sink);
}

// Clears what refers to the session by raw pointer, its pending choosers and its last-caller
// entry, before the map lets go of it. Its label disappears only with the last socket that carries
// it.
void BridgeServer::on_session_closed(Session* session) {
  if (session->sink()) events_->remove_sink(session->sink().get());
  cancel_choosers(session);
  // Another page of the same label may have called since, and then the entry is left as it is.
  if (const auto last = last_caller_.find(session->label());
      last != last_caller_.end() && last->second == session)
    last_caller_.erase(last);
  // A copy, because the erase below may drop the last reference to the session.
  const std::string label = session->label();
  const auto it = sessions_.find(label);
  // A socket turned away in `on_session_open` was never listed.
  if (it == sessions_.end()) return;
  std::erase_if(it->second, [session](const auto& s) { return s.get() == session; });
  if (it->second.empty()) {
    sessions_.erase(it);
    // The main label stays, since a reload closes its socket and opens a new one.
    if (label != k_main_window) {
      {
        std::lock_guard lock(labels_mutex_);
        labels_.erase(label);
      }
      // Fired after the label is removed and outside the lock, so a handler can call `exists` or
      // `labels` without a deadlock and no longer finds this window.
      fire({label, WindowEventKind::destroyed});
      // The other pages are told too; the empty target means every socket still open.
      json gone = {{"event", platform::k_window_destroyed_event}, {"payload", {{"label", label}}}};
      relay_page_event("", gone.dump());
    }
  }
  if (main_destroyed_) stop_when_empty();
}

void BridgeServer::choose_path(const std::string& label, const std::string& kind, json options,
                               std::function<void(json)> done) {
  Session* asker = nullptr;
  if (const auto it = sessions_.find(label); it != sessions_.end() && !it->second.empty()) {
    // If no page of this label has sent a command yet, the first one in the set is asked.
    const auto last = last_caller_.find(label);
    asker = last != last_caller_.end() ? last->second : it->second.begin()->get();
  }
  choose_path_in(asker, kind, std::move(options), std::move(done));
}

void BridgeServer::choose_path_in(Session* session, const std::string& kind, json options,
                                  std::function<void(json)> done) {
  SaveDialogPaths none;
  // Comes before the test for a page, so a scripted run gets its answer with no page open.
  if (auto scripted = scripted_choice(kind, options, save_paths_ ? *save_paths_ : none)) {
    done(std::move(*scripted));
    return;
  }
  if (main_destroyed_ || session == nullptr) {
    done(nullptr);
    return;
  }
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): read-only use
  // An unset or empty HOME falls back to the root folder.
  const std::string folder =
      start_folder(recent_choices_, home != nullptr && *home != '\0' ? home : "/");
  const auto text = [&options](const char* key) {
    const auto found = options.is_object() ? options.find(key) : options.end();
    return options.is_object() && found != options.end() ? *found : json(nullptr);
  };
  const std::uint64_t number = next_choice_++;
  // `== true` holds only for the JSON boolean, so 1 or "true" for "directory" or "multiple" counts
  // as false.
  json question = {{"id", number},
                   {"kind", kind},
                   {"title", text("title")},
                   {"filters", text("filters")},
                   {"directory", text("directory") == true},
                   {"multiple", text("multiple") == true},
                   {"path", suggested_path(kind, options, folder)}};
  // `options` is moved only now because the question above reads it. It is kept to check the
  // answer against later.
  choices_.emplace(number, PendingChoice{session, kind, std::move(options), std::move(done)});
  session->send(
      json{{"chooser", std::move(question)}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

void BridgeServer::on_call_from(Session* session) { last_caller_[session->label()] = session; }

void BridgeServer::on_chooser_answer(Session* session, const json& message) {
  const json& number = message["chooser"];
  // A negative number or a text finds no chooser, and the answer is dropped without a reply.
  const auto it =
      number.is_number_unsigned() ? choices_.find(number.get<std::uint64_t>()) : choices_.end();
  // Only the page that was asked answers, and only once.
  if (it == choices_.end() || it->second.session != session) return;
  const json answer = message.contains("answer") ? message["answer"] : json(nullptr);
  auto checked = check_choice(it->second.kind, it->second.options, answer);
  // The entry stays in `choices_`, so the page can answer again under the same number.
  if (!checked) {
    session->send(json{{"chooser", number}, {"error", checked.error()}}.dump(
        -1, ' ', false, json::error_handler_t::replace));
    return;
  }
  // Null means the person cancelled, and nothing is remembered then.
  if (!checked->is_null()) {
    if (it->second.kind == "save" && save_paths_) save_paths_->record(checked->get<std::string>());
    remember_choice(recent_choices_, *checked);
  }
  // The entry is removed before `done` runs, so a callback that opens another dialog meets a
  // settled map and a second answer finds nothing. `number` belongs to the message, so it outlives
  // the erase.
  auto done = std::move(it->second.done);
  choices_.erase(it);
  session->send(json{{"chooser", number}, {"done", true}}.dump());
  done(std::move(*checked));
}

// The choosers of a page that went away (all of them with none) are cancelled.
void BridgeServer::cancel_choosers(const Session* session) {
  // The callbacks are gathered first and run after the loop, since one that opens or cancels a
  // chooser would change `choices_` during the walk.
  std::vector<std::function<void(json)>> cancelled;
  for (auto it = choices_.begin(); it != choices_.end();) {
    if (session == nullptr || it->second.session == session) {
      cancelled.push_back(std::move(it->second.done));
      it = choices_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& done : cancelled) done(nullptr);
}

void BridgeServer::on_focus(const std::string& label, bool focused) {
  fire({label, focused ? WindowEventKind::focused : WindowEventKind::unfocused});
}

void BridgeServer::fire(const WindowEvent& event) {
  if (!handler_) return;
  // A handler that throws a standard exception must not keep the caller from its remaining steps,
  // such as posting the shutdown in `close_main_window`.
  try {
    handler_(event);
  } catch (const std::exception& e) {
    log::error(log::target::app, "window event handler failed: {}", e.what());
  }
}

void BridgeServer::close_main_window() {
  // A second call, for instance a signal after `destroy("main")`, does nothing.
  if (main_destroyed_) return;
  // Set before the choosers are cancelled, so a callback that asks for another path is not left
  // waiting for a page.
  main_destroyed_ = true;
  closing_ = true;
  cancel_choosers(nullptr);
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(std::string(k_main_window));
  }
  fire({std::string(k_main_window), WindowEventKind::destroyed});
  // What the handler destroyed closes first; then every other socket.
  asio::post(main_, [this] {
    beast::error_code ignored;
    // The pending accept then finds the acceptor closed and starts no other.
    acceptor_.close(ignored);
    accept_timer_.cancel();
    for (auto& [label, sessions] : sessions_) {
      for (const auto& session : sessions) session->close();
    }
    // A page that does not finish closing would hold the loop open; after the three seconds of
    // `k_shutdown_grace` it stops anyway.
    grace_timer_.expires_after(k_shutdown_grace);
    grace_timer_.async_wait([this](beast::error_code error) {
      if (!error) main_.stop();
    });
    // With no socket open, `on_session_closed` will not run again, so the loop has to be stopped
    // from here.
    stop_when_empty();
  });
}

void BridgeServer::stop_when_empty() {
  if (sessions_.empty()) main_.stop();
}

void BridgeServer::relay_page_event(const std::string& target, const std::string& message) {
  for (const auto& [label, sessions] : sessions_) {
    if (!target.empty() && label != target) continue;
    for (const auto& session : sessions) session->send(message);
  }
}

void BridgeServer::send_window_op(const std::string& label, const std::string& message,
                                  bool then_close) {
  const auto it = sessions_.find(label);
  if (it == sessions_.end()) return;
  // Walks a copy whose shared pointers keep the sessions alive, so the loop does not depend on the
  // set in `sessions_` staying unchanged.
  for (const auto& session : std::set(it->second)) {
    session->send(message);
    // The message is handed over ahead of the close.
    if (then_close) session->close();
  }
}

std::vector<std::string> BridgeServer::labels() const {
  // The list is a copy in sorted order, so the caller needs no lock to read it.
  std::lock_guard lock(labels_mutex_);
  return {labels_.begin(), labels_.end()};
}

bool BridgeServer::exists(std::string_view label) const {
  std::lock_guard lock(labels_mutex_);
  return labels_.contains(std::string(label));
}

void BridgeServer::create_window(std::string label, std::string page, std::string query) {
  create_window(std::move(label), std::move(page), std::move(query), std::nullopt);
}

void BridgeServer::create_window(std::string label, std::string page, std::string query,
                                 std::optional<std::pair<int, int>> size) {
  json op = {{"op", "create"},
             {"label", std::move(label)},
             {"page", std::move(page)},
             {"query", std::move(query)}};
  if (size) {
    op["width"] = size->first;
    op["height"] = size->second;
  }
  // The main window's page is asked to open the new one; with no main socket connected the request
  // is dropped. The label is not listed until the new page connects, so `exists` stays false until
  // then.
  post_to_main([this, text = json{{"window", std::move(op)}}.dump()] {
    send_window_op(std::string(k_main_window), text, false);
  });
}

// Only asks the page to close. Its socket stays open, and the window counts as existing until that
// socket ends.
void BridgeServer::request_close(std::string label) {
  post_to_main([this, label = std::move(label)] {
    send_window_op(label, json{{"window", {{"op", "close"}}}}.dump(), false);
  });
}

void BridgeServer::destroy(std::string label) {
  post_to_main([this, label = std::move(label)] {
    // The main window takes the whole shutdown path. Another window is told to go and its sockets
    // are closed, and its destroyed event follows from `on_session_closed`.
    if (label == k_main_window) {
      close_main_window();
      return;
    }
    send_window_op(label, json{{"window", {{"op", "destroy"}}}}.dump(), true);
  });
}

void BridgeServer::set_decorations(std::string, bool) {
}  // a browser tab has no native frame to switch

void BridgeServer::set_event_handler(std::function<void(const WindowEvent&)> handler) {
  handler_ = std::move(handler);
}

// The way onto the main loop for callers on other threads, which must not touch `sessions_`
// themselves.
void BridgeServer::post_to_main(std::function<void()> fn) { route_->post(std::move(fn)); }

}  // namespace corvane::app::bridge
