#include "app/bridge/bridge_server.hpp"

#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "app/bridge/bridge_checks.hpp"
#include "app/bridge/page_chooser.hpp"
#include "app/bridge/request_id.hpp"
#include "core/json_nesting.hpp"
#include "core/logging.hpp"
#include "platform/shell/shell_permissions.hpp"

namespace corvane::app::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
constexpr auto k_use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t k_max_message = 64u * 1024 * 1024;  // CSV rows travel as arguments
constexpr std::chrono::seconds k_http_timeout{30};
constexpr std::chrono::seconds k_shutdown_grace{3};
// What a refused connection may still send before it is closed regardless.
constexpr std::size_t k_linger_bytes = 1024 * 1024;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response plain_response(const Request& req, http::status status, std::string body,
                        std::string content_type = "text/plain; charset=utf-8") {
  Response res{status, req.version()};
  res.set(http::field::content_type, content_type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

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
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool is_page(std::string_view path) { return path == "/" || path.ends_with(".html"); }

}  // namespace

// One WebSocket of one window. Lives on the main loop.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(BridgeServer& server, beast::tcp_stream stream, std::string label)
      : server_(server),
        ws_(std::move(stream)),
        label_(std::move(label)),
        drain_timer_(server.main_) {}

  const std::string& label() const { return label_; }
  std::shared_ptr<EventSink>& sink() { return sink_; }

  void start(Request req) {
    asio::co_spawn(server_.main_, serve(shared_from_this(), std::move(req)), asio::detached);
  }

  void send(std::string text) {
    if (!open_ || closing_ || dropped_) return;
    queued_bytes_ += text.size();
    outbox_.push_back(std::move(text));
    write_next();
    if (queued_bytes_ > server_.limits_.max_queued_bytes) {
      drop("more than " + std::to_string(server_.limits_.max_queued_bytes) +
           " bytes waiting for the page");
    }
  }

  // Sends what is queued, then closes.
  void close() {
    if (!open_ || closing_) return;
    closing_ = true;
    if (!writing_) finish();
  }

 private:
  static asio::awaitable<void> serve(std::shared_ptr<Session> self, Request req) {
    self->ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    self->ws_.read_message_max(k_max_message);
    auto [accept_error] = co_await self->ws_.async_accept(req, k_use_tuple);
    if (accept_error) co_return;
    self->open_ = true;
    self->server_.on_session_open(self);
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await self->ws_.async_read(buffer, k_use_tuple);
      if (error) break;
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (self->ws_.got_text()) {
        self->handle(text);
      } else {
        self->refuse(text, "invalid request: requests are text frames");
      }
    }
    self->open_ = false;
    self->outbox_.clear();
    self->queued_bytes_ = 0;
    self->disarm_drain_timer();
    self->server_.on_session_closed(self.get());
  }

  // A frame that is not a request still gets its answer, so no call waits for ever.
  void refuse(std::string_view frame, std::string reason) {
    const json id = readable_request_id(frame).value_or(json(nullptr));
    send(reply_text(id, InvokeReply::failure(std::move(reason))));
  }

  void handle(const std::string& text) {
    // Copying a deeper request into the call would recurse once per level.
    if (json_nests_deeper_than(text)) {
      refuse(text, "invalid request: nested too deep");
      return;
    }
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded()) {
      refuse(text, "invalid request: not JSON");
      return;
    }
    if (!message.is_object()) {
      send(reply_text(nullptr, InvokeReply::failure("invalid request: not a JSON object")));
      return;
    }
    if (const auto focus = message.find("focus"); focus != message.end() && focus->is_boolean()) {
      server_.on_focus(label_, focus->get<bool>());
      return;
    }
    if (const auto chooser = message.find("chooser"); chooser != message.end()) {
      server_.on_chooser_answer(this, message);
      return;
    }
    const json id = message.contains("id") ? message["id"] : json(nullptr);
    const auto cmd = message.find("cmd");
    if (!id.is_number_integer() && !id.is_number_unsigned()) {
      send(reply_text(id, InvokeReply::failure("invalid request: id must be a whole number")));
      return;
    }
    if (const auto dialog = message.find("dialog"); dialog != message.end()) {
      answer_dialog(id, *dialog, message.contains("options") ? message["options"] : json::object());
      return;
    }
    if (cmd == message.end() || !cmd->is_string()) {
      send(reply_text(id, InvokeReply::failure("invalid request: cmd must be a text")));
      return;
    }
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
    std::weak_ptr<Session> weak = weak_from_this();
    server_.invoker_->invoke(label_, cmd->get<std::string>(), std::move(args),
                             [weak, route = server_.route_, id](InvokeReply reply) {
                               auto answer = reply_text(id, std::move(reply));
                               route->post([weak, answer = std::move(answer)]() mutable {
                                 if (auto self = weak.lock()) self->send(std::move(answer));
                               });
                             });
  }

  // Events one page sends to the others (pop-out hand-over), checked against the
  // calling window's grants like every shell call.
  InvokeReply relay_page_event(const std::string& command, const json& args) {
    if (auto allowed = platform::check_shell_call(command, label_, true); !allowed) {
      return InvokeReply::failure(allowed.error());
    }
    const auto event = args.find("event");
    if (!args.is_object() || event == args.end() || !event->is_string() ||
        event->get<std::string>().empty()) {
      return InvokeReply::failure("invalid args event for command " + command);
    }
    std::string target;
    if (command == "plugin:event|emit_to") {
      const auto it = args.find("target");
      if (it == args.end() || !it->is_string()) {
        return InvokeReply::failure("invalid args target for command " + command);
      }
      target = it->get<std::string>();
    }
    json out = json::object();
    out["event"] = *event;
    out["payload"] = args.contains("payload") ? args["payload"] : json(nullptr);
    server_.relay_page_event(target, out.dump(-1, ' ', false, json::error_handler_t::replace));
    return InvokeReply::success(nullptr);
  }

  // The window calls of a page: here every window is a page of its own, so a new window
  // is opened by the main page, and frame operations have nothing to do.
  InvokeReply window_call(const std::string& command, const json& args) {
    if (auto allowed = platform::check_shell_call(command, label_, true); !allowed) {
      return InvokeReply::failure(allowed.error());
    }
    const auto text = [&args](const char* key) {
      const auto it = args.find(key);
      return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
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
      const auto query = url.find('?');
      std::string page = url.substr(0, query);
      server_.create_window(label, page.empty() ? "popup.html" : page,
                            query == std::string::npos ? "" : url.substr(query + 1));
      return InvokeReply::success(nullptr);
    }
    if (name == "get_all_windows") return InvokeReply::success(server_.labels());
    const std::string target = label.empty() ? label_ : label;
    if (!server_.exists(target)) return InvokeReply::failure("window not found");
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
      return InvokeReply::failure("Command " + command + " not found");
    }
    return InvokeReply::success(nullptr);
  }

  void answer_dialog(const json& id, const json& kind, const json& options) {
    if (kind != "save" && kind != "open") {
      send(reply_text(id, InvokeReply::failure("unsupported dialog")));
      return;
    }
    std::weak_ptr<Session> weak = weak_from_this();
    server_.choose_path(label_, kind.get<std::string>(), options, [weak, id](json chosen) {
      if (auto self = weak.lock())
        self->send(reply_text(id, InvokeReply::success(std::move(chosen))));
    });
  }

  void write_next() {
    if (writing_ || dropped_) return;
    if (outbox_.empty()) {
      if (closing_) finish();
      return;
    }
    in_flight_ = std::move(outbox_.front());
    outbox_.pop_front();
    queued_bytes_ -= in_flight_.size();
    writing_ = true;
    arm_drain_timer("a message to the page did not go out in time");
    ws_.text(true);
    ws_.async_write(asio::buffer(in_flight_),
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                      self->writing_ = false;
                      self->in_flight_.clear();
                      self->disarm_drain_timer();
                      if (error) {
                        self->outbox_.clear();
                        self->queued_bytes_ = 0;
                        return;
                      }
                      self->write_next();
                    });
  }

  void finish() {
    if (finished_ || dropped_) return;
    finished_ = true;
    arm_drain_timer("the page did not take the closing handshake in time");
    ws_.async_close(websocket::close_code::normal,
                    [self = shared_from_this()](beast::error_code) { self->disarm_drain_timer(); });
  }

  // A page that does not take what is sent to it in time has stopped reading.
  // The generation tells a wait that expired just as its write completed from one that
  // still guards something.
  void arm_drain_timer(std::string reason) {
    const auto generation = ++drain_generation_;
    drain_timer_.expires_after(server_.limits_.drain_limit);
    drain_timer_.async_wait([self = shared_from_this(), reason = std::move(reason),
                             generation](beast::error_code error) {
      if (!error && generation == self->drain_generation_) self->drop(reason);
    });
  }

  void disarm_drain_timer() {
    ++drain_generation_;
    drain_timer_.cancel();
  }

  // Drops the socket of a page that has stopped reading: what waits for it is freed,
  // and the read loop ends as for any closed socket.
  void drop(const std::string& reason) {
    if (dropped_) return;
    dropped_ = true;
    log::warn(log::target::app, "[BRIDGE] closing the socket of window {}: {}", label_, reason);
    outbox_.clear();
    queued_bytes_ = 0;
    disarm_drain_timer();
    beast::get_lowest_layer(ws_).close();
  }

  BridgeServer& server_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string label_;
  std::shared_ptr<EventSink> sink_;
  std::deque<std::string> outbox_;  // waiting behind `in_flight_`
  std::string in_flight_;
  std::size_t queued_bytes_ = 0;  // in `outbox_`
  boost::asio::steady_timer drain_timer_;
  std::uint64_t drain_generation_ = 0;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
  bool dropped_ = false;
};

namespace {

// Events for one socket: serialised on the emitting thread, written on the main loop.
class SessionSink final : public EventSink {
 public:
  SessionSink(std::weak_ptr<Session> session, std::string label, std::shared_ptr<MainRoute> route)
      : session_(std::move(session)), label_(std::move(label)), route_(std::move(route)) {}
  std::string window_label() const override { return label_; }
  void deliver(std::string_view event, const nlohmann::ordered_json& payload) override {
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["event"] = event;
    message["payload"] = payload;
    route_->post([weak = session_,
                  text = message.dump(-1, ' ', false, json::error_handler_t::replace)]() mutable {
      if (auto session = weak.lock()) session->send(std::move(text));
    });
  }

 private:
  std::weak_ptr<Session> session_;
  std::string label_;
  std::shared_ptr<MainRoute> route_;
};

// Answers and ends the connection. What the client still sends is read and dropped for
// a while first: closing with unread input would reset the connection, and the client
// could lose the answer.
asio::awaitable<void> write_and_close(beast::tcp_stream& stream, Response res,
                                      std::chrono::milliseconds linger) {
  res.keep_alive(false);
  stream.expires_after(linger);
  auto [write_error, written] = co_await http::async_write(stream, res, k_use_tuple);
  if (write_error) co_return;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 4096> sink{};
  std::size_t dropped = 0;
  while (dropped < k_linger_bytes) {
    auto [read_error, n] = co_await stream.async_read_some(asio::buffer(sink), k_use_tuple);
    if (read_error) break;
    dropped += n;
  }
}

// The status for a request the parser gave up on; none when the client just went away.
std::optional<http::status> status_for_read_error(
    const beast::error_code& error, const http::request_parser<http::string_body>& p) {
  if (error == http::error::header_limit) {
    // The start line was never complete: it alone is too long.
    return p.get().target().empty() ? http::status::uri_too_long
                                    : http::status::request_header_fields_too_large;
  }
  if (error == http::error::body_limit) return http::status::payload_too_large;
  if (error == http::error::end_of_stream || error == http::error::partial_message) {
    return std::nullopt;
  }
  if (error.category() == http::make_error_code(http::error::bad_target).category()) {
    return http::status::bad_request;
  }
  return std::nullopt;
}

Response refusal(http::status status) {
  Request blank;
  blank.version(11);
  return plain_response(blank, status, std::string(http::obsolete_reason(status)) + "\n");
}

}  // namespace

// One HTTP connection: pages and files, or the upgrade to a window's socket.
static asio::awaitable<void> serve_http(
    const AssetSource& assets, tcp::socket socket, std::shared_ptr<const std::string> token,
    std::uint16_t port, std::chrono::milliseconds linger,
    std::function<void(beast::tcp_stream, std::string, Request)> open_socket) {
  beast::error_code peer_error;
  const auto peer = socket.remote_endpoint(peer_error);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    stream.expires_after(k_http_timeout);
    auto [read_error, size] = co_await http::async_read(stream, buffer, parser, k_use_tuple);
    if (read_error) {
      if (const auto status = status_for_read_error(read_error, parser)) {
        co_await write_and_close(stream, refusal(*status), linger);
      }
      co_return;
    }
    Request req = parser.release();

    if (peer_error || !is_loopback(peer.address())) {
      co_await write_and_close(stream, plain_response(req, http::status::forbidden, "Forbidden\n"),
                               linger);
      co_return;
    }
    const auto host = req[http::field::host];
    const auto origin_field = req.find(http::field::origin);
    std::optional<std::string_view> origin;
    if (origin_field != req.end()) origin = std::string_view(origin_field->value());
    if (!is_own_host(host, port) || !is_own_origin(origin, port)) {
      co_await write_and_close(stream, plain_response(req, http::status::forbidden, "Forbidden\n"),
                               linger);
      co_return;
    }
    const auto target = parse_target(req.target());
    if (!target) {
      co_await write_and_close(
          stream, plain_response(req, http::status::bad_request, "Bad request\n"), linger);
      co_return;
    }
    const auto given_token = request_token(req[http::field::authorization], target->query);
    const bool authorized = given_token && token_matches(*given_token, *token);

    if (websocket::is_upgrade(req)) {
      if (target->path != "/ipc") {
        co_await write_and_close(
            stream, plain_response(req, http::status::not_found, "Not found\n"), linger);
        co_return;
      }
      if (!authorized) {
        co_await write_and_close(
            stream, plain_response(req, http::status::unauthorized, "Unauthorized\n"), linger);
        co_return;
      }
      const auto label = target->query.find("label");
      if (label == target->query.end() || !is_valid_label(label->second)) {
        co_await write_and_close(
            stream, plain_response(req, http::status::bad_request, "A valid label is required\n"),
            linger);
        co_return;
      }
      stream.expires_never();
      open_socket(std::move(stream), label->second, std::move(req));
      co_return;
    }

    if (req.method() != http::verb::get) {
      co_await write_and_close(
          stream, plain_response(req, http::status::method_not_allowed, "Method not allowed\n"),
          linger);
      co_return;
    }
    Response res;
    if (is_page(target->path) && !authorized) {
      res = plain_response(req, http::status::unauthorized, "Unauthorized\n");
    } else if (auto asset = assets.find(target->path == "/" ? "/index.html" : target->path)) {
      res = plain_response(req, http::status::ok, std::move(asset->bytes), asset->content_type);
      for (auto& [name, value] : asset->headers) res.set(name, value);
    } else {
      res = plain_response(req, http::status::not_found, "Not found\n");
    }
    const bool keep_alive = res.keep_alive();
    auto [write_error, written] = co_await http::async_write(stream, res, k_use_tuple);
    if (write_error || !keep_alive) co_return;
  }
}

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
  labels_.insert(std::string(k_main_window));
}

BridgeServer::~BridgeServer() {
  closing_ = true;
  route_->close();
}

Result<std::uint16_t> BridgeServer::listen(const std::string& address, std::uint16_t port) {
  beast::error_code error;
  const auto ip = asio::ip::make_address(address, error);
  if (error) return Err("invalid bridge address '" + address + "': " + error.message());
  if (!is_loopback(ip)) return Err("the bridge listens on loopback addresses only, not " + address);
  const tcp::endpoint endpoint(ip, port);
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    return Err("cannot listen on " + address + ":" + std::to_string(port) + ": " + error.message());
  port_ = acceptor_.local_endpoint().port();
  return port_;
}

void BridgeServer::start(CommandInvoker& invoker, EventEmitter& events) {
  invoker_ = &invoker;
  events_ = &events;
  accept_next();
}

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
  if (!accept_failing_) {
    accept_failing_ = true;
    log::warn(log::target::app, "[BRIDGE] accept failed: {}; retrying every {} ms", error.message(),
              limits_.accept_retry_pause.count());
  }
  accept_timer_.expires_after(limits_.accept_retry_pause);
  accept_timer_.async_wait([this](beast::error_code wait_error) {
    if (!wait_error && acceptor_.is_open()) accept_next();
  });
}

void BridgeServer::on_session_open(const std::shared_ptr<Session>& session) {
  if (main_destroyed_) {
    session->close();
    return;
  }
  auto sink = std::make_shared<SessionSink>(session, session->label(), route_);
  session->sink() = sink;
  sessions_[session->label()].insert(session);
  {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(session->label());
  }
  events_->add_sink(sink);
}

void BridgeServer::on_session_closed(Session* session) {
  if (session->sink()) events_->remove_sink(session->sink().get());
  cancel_choosers(session);
  const std::string label = session->label();
  const auto it = sessions_.find(label);
  if (it == sessions_.end()) return;
  std::erase_if(it->second, [session](const auto& s) { return s.get() == session; });
  if (it->second.empty()) {
    sessions_.erase(it);
    if (label != k_main_window) {
      {
        std::lock_guard lock(labels_mutex_);
        labels_.erase(label);
      }
      fire({label, WindowEventKind::destroyed});
      json gone = {{"event", platform::k_window_destroyed_event}, {"payload", {{"label", label}}}};
      relay_page_event("", gone.dump());
    }
  }
  if (main_destroyed_) stop_when_empty();
}

void BridgeServer::choose_path(const std::string& label, const std::string& kind, json options,
                               std::function<void(json)> done) {
  SaveDialogPaths none;
  if (auto scripted = scripted_choice(kind, options, save_paths_ ? *save_paths_ : none)) {
    done(std::move(*scripted));
    return;
  }
  const auto it = sessions_.find(label);
  if (main_destroyed_ || it == sessions_.end() || it->second.empty()) {
    done(nullptr);
    return;
  }
  if (last_folder_.empty()) {
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): read-only use
    last_folder_ = home != nullptr && *home != '\0' ? home : "/";
  }
  const auto text = [&options](const char* key) {
    const auto found = options.is_object() ? options.find(key) : options.end();
    return options.is_object() && found != options.end() ? *found : json(nullptr);
  };
  Session* session = it->second.begin()->get();
  const std::uint64_t number = next_choice_++;
  json question = {{"id", number},
                   {"kind", kind},
                   {"title", text("title")},
                   {"filters", text("filters")},
                   {"directory", text("directory") == true},
                   {"multiple", text("multiple") == true},
                   {"path", suggested_path(kind, options, last_folder_)}};
  choices_.emplace(number, PendingChoice{session, kind, std::move(options), std::move(done)});
  session->send(
      json{{"chooser", std::move(question)}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

void BridgeServer::on_chooser_answer(Session* session, const json& message) {
  const json& number = message["chooser"];
  const auto it =
      number.is_number_unsigned() ? choices_.find(number.get<std::uint64_t>()) : choices_.end();
  // Only the page that was asked answers, and only once.
  if (it == choices_.end() || it->second.session != session) return;
  const json answer = message.contains("answer") ? message["answer"] : json(nullptr);
  auto checked = check_choice(it->second.kind, it->second.options, answer);
  if (!checked) {
    session->send(json{{"chooser", number}, {"error", checked.error()}}.dump(
        -1, ' ', false, json::error_handler_t::replace));
    return;
  }
  if (!checked->is_null()) {
    if (it->second.kind == "save" && save_paths_) save_paths_->record(checked->get<std::string>());
    if (auto folder = folder_of(*checked); !folder.empty()) last_folder_ = folder;
  }
  auto done = std::move(it->second.done);
  choices_.erase(it);
  session->send(json{{"chooser", number}, {"done", true}}.dump());
  done(std::move(*checked));
}

// The choosers of a page that went away (all of them with none) are cancelled.
void BridgeServer::cancel_choosers(const Session* session) {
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
  try {
    handler_(event);
  } catch (const std::exception& e) {
    log::error(log::target::app, "window event handler failed: {}", e.what());
  }
}

void BridgeServer::close_main_window() {
  if (main_destroyed_) return;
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
    acceptor_.close(ignored);
    accept_timer_.cancel();
    for (auto& [label, sessions] : sessions_) {
      for (const auto& session : sessions) session->close();
    }
    grace_timer_.expires_after(k_shutdown_grace);
    grace_timer_.async_wait([this](beast::error_code error) {
      if (!error) main_.stop();
    });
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
  for (const auto& session : std::set(it->second)) {
    session->send(message);
    if (then_close) session->close();
  }
}

std::vector<std::string> BridgeServer::labels() const {
  std::lock_guard lock(labels_mutex_);
  return {labels_.begin(), labels_.end()};
}

bool BridgeServer::exists(std::string_view label) const {
  std::lock_guard lock(labels_mutex_);
  return labels_.contains(std::string(label));
}

void BridgeServer::create_window(std::string label, std::string page, std::string query) {
  json op = {{"op", "create"},
             {"label", std::move(label)},
             {"page", std::move(page)},
             {"query", std::move(query)}};
  post_to_main([this, text = json{{"window", std::move(op)}}.dump()] {
    send_window_op(std::string(k_main_window), text, false);
  });
}

void BridgeServer::request_close(std::string label) {
  post_to_main([this, label = std::move(label)] {
    send_window_op(label, json{{"window", {{"op", "close"}}}}.dump(), false);
  });
}

void BridgeServer::destroy(std::string label) {
  post_to_main([this, label = std::move(label)] {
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

void BridgeServer::post_to_main(std::function<void()> fn) { route_->post(std::move(fn)); }

}  // namespace corvane::app::bridge
