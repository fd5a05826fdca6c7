#pragma once
// An in-process loopback bridge with the shell's dispatcher behind it, and a small
// WebSocket client that speaks the bridge protocol.

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/asset_source.hpp"
#include "app/bridge/bridge_checks.hpp"
#include "app/bridge/bridge_server.hpp"
#include "app/dispatcher.hpp"
#include "app/popup_registry.hpp"
#include "app/setup_hook.hpp"

namespace corvane::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;

class BridgeClient {
 public:
  // Opens /ipc?label=<label>; answers the HTTP status of the upgrade (101 on success).
  // `receive_buffer` (bytes, 0: the system's) lets a test stand for a page that reads
  // little or nothing.
  int open(std::uint16_t port, const std::string& label, std::optional<std::string> bearer,
           std::optional<std::string> origin = std::nullopt, std::string extra_query = "",
           int receive_buffer = 0) {
    auto& socket = ws_.next_layer();
    socket.open(tcp::v4());
    if (receive_buffer > 0) socket.set_option(tcp::socket::receive_buffer_size(receive_buffer));
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    ws_.set_option(
        websocket::stream_base::decorator([bearer, origin](websocket::request_type& req) {
          if (bearer) req.set(http::field::authorization, "Bearer " + *bearer);
          if (origin) req.set(http::field::origin, *origin);
        }));
    websocket::response_type res;
    beast::error_code error;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), "/ipc?label=" + label + extra_query,
                  error);
    ws_.next_layer().set_option(tcp::no_delay(true));
    return static_cast<int>(res.result_int());
  }

  void send(const json& message) { send_text(message.dump()); }

  void send_text(const std::string& text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
  }

  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(boost::asio::buffer(bytes));
  }

  // The next message; nullopt once the server has closed the socket, or when nothing
  // came within `limit` (the socket is closed then), so that a missing answer fails a
  // test instead of hanging it.
  std::optional<json> next(std::chrono::seconds limit = std::chrono::seconds(20)) {
    beast::flat_buffer buffer;
    std::optional<beast::error_code> result;
    ws_.async_read(buffer, [&result](beast::error_code error, std::size_t) { result = error; });
    io_.restart();
    io_.run_for(limit);
    if (!result) {
      beast::error_code ignored;
      ws_.next_layer().close(ignored);
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    if (*result) return std::nullopt;
    last_text = beast::buffers_to_string(buffer.data());
    return json::parse(last_text);
  }

  // Sends a request and answers its reply; messages before it are kept in `seen`.
  json call(const std::string& cmd, json args = json::object()) {
    const int id = next_id_++;
    send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    for (;;) {
      auto message = next();
      if (!message) return json{{"closed", true}};
      if (message->contains("id") && (*message)["id"] == id) return *message;
      seen.push_back(*message);
    }
  }

  void close() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

  std::vector<json> seen;
  std::string last_text;  // the last message as it came, keys in their order on the wire

 private:
  boost::asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  int next_id_ = 1;
};

// One plain HTTP GET; answers the status.
inline int http_get(std::uint16_t port, const std::string& target,
                    std::map<std::string, std::string> headers = {}, std::string* body = nullptr) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  tcp::resolver resolver(io);
  stream.connect(resolver.resolve("127.0.0.1", std::to_string(port)));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (auto& [name, value] : headers) req.set(name, value);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  if (body) *body = res.body();
  return static_cast<int>(res.result_int());
}

class StaticAssets final : public app::AssetSource {
 public:
  std::optional<app::Asset> find(std::string_view path) const override {
    if (path == "/index.html")
      return app::Asset{
          "<html>main</html>", "text/html", {{"Content-Security-Policy", "default-src 'self'"}}};
    if (path == "/assets/app.js") return app::Asset{"console.log(1)", "text/javascript", {}};
    return std::nullopt;
  }
};

// Runs, as it goes, what was posted to a stopped runtime since it stopped, when asked to.
class PostedTeardown {
 public:
  explicit PostedTeardown(Runtime& runtime) : runtime_(runtime) {}
  PostedTeardown(const PostedTeardown&) = delete;
  PostedTeardown& operator=(const PostedTeardown&) = delete;
  ~PostedTeardown() {
    if (!run) return;
    runtime_.io_context().restart();
    runtime_.io_context().poll();
  }

  bool run = false;

 private:
  Runtime& runtime_;
};

// The bridge on a thread of its own, standing in for the shell's main thread.
class BridgeFixture : public ::testing::Test {
 protected:
  explicit BridgeFixture(app::bridge::BridgeLimits limits = {})
      : runtime_(2, 2),
        server_(main_, assets_, app::bridge::make_token(), limits),
        app_(runtime_, server_),
        dispatcher_(app_) {}

  void start() {
    popups_ = app::PopupRegistry::create();
    app_.state().manage(popups_);
    server_.set_event_handler([this](const app::WindowEvent& event) {
      window_events.push_back(event);
      app::handle_window_event(app_, popups_->map(), event);
    });
    port_ = *server_.listen("127.0.0.1", 0);
    server_.start(dispatcher_, app_.events());
    thread_ = std::thread([this] { main_.run(); });
  }

  ~BridgeFixture() override {
    main_.stop();
    if (thread_.joinable()) thread_.join();
    runtime_.stop();
    runtime_.join();
  }

  // Runs `fn` on the bridge's thread and waits for it.
  template <class F>
  auto on_main(F fn) {
    std::promise<decltype(fn())> done;
    boost::asio::post(main_, [&] { done.set_value(fn()); });
    return done.get_future().get();
  }

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return server_.token(); }

  std::vector<app::WindowEvent> window_events;  // touched on the bridge's thread only

  StaticAssets assets_;
  Runtime runtime_;
  // Between the runtime and the app: a fixture whose app state holds MQTT clients sets
  // `run`. Their teardown posts the end of each transport loop to the runtime, stopped by
  // then; run once the app is gone, those loops end instead of staying parked in their
  // own request queues, each keeping the other alive.
  PostedTeardown posted_teardown_{runtime_};
  boost::asio::io_context main_;
  app::bridge::BridgeServer server_;
  app::AppHandle app_;
  app::Dispatcher dispatcher_;
  std::shared_ptr<app::PopupRegistry> popups_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace corvane::testing
