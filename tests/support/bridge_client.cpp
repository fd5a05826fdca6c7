/*
 * Drives the bridge from a test over a loopback WebSocket, using blocking calls. open has to come
 * first; after it, requests go out as text frames, and next takes in one message at a time by
 * running the client's own io_context until a read ends or the time runs out. call builds on both
 * and matches the reply by id. http_get stands apart, with its own context and connection.
 */
#include "support/bridge_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace corvane::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

struct BridgeClient::Socket {
  boost::asio::io_context io;
  // Built on io, so io must stay declared first and is destroyed last.
  websocket::stream<tcp::socket> ws{io};
};

BridgeClient::BridgeClient() : socket_(std::make_unique<Socket>()) {}
BridgeClient::~BridgeClient() = default;

int BridgeClient::open(std::uint16_t port, const std::string& label,
                       std::optional<std::string> bearer, std::optional<std::string> origin,
                       std::string extra_query, int receive_buffer) {
  auto& ws = socket_->ws;
  auto& socket = ws.next_layer();
  socket.open(tcp::v4());
  // Set before connecting, because TCP settles its window scaling during the connection handshake.
  if (receive_buffer > 0) socket.set_option(tcp::socket::receive_buffer_size(receive_buffer));
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  ws.set_option(websocket::stream_base::decorator([bearer, origin](websocket::request_type& req) {
    if (bearer) req.set(http::field::authorization, "Bearer " + *bearer);
    if (origin) req.set(http::field::origin, *origin);
  }));
  websocket::response_type res;
  beast::error_code error;
  // extra_query is appended as it is, so it must bring its own leading "&". A refused upgrade sets
  // error instead of throwing, and its status is still read from res.
  ws.handshake(res, "127.0.0.1:" + std::to_string(port), "/ipc?label=" + label + extra_query,
               error);
  ws.next_layer().set_option(tcp::no_delay(true));
  return static_cast<int>(res.result_int());
}

void BridgeClient::send_text(const std::string& text) {
  socket_->ws.text(true);
  socket_->ws.write(boost::asio::buffer(text));
}

void BridgeClient::send_binary(const std::string& bytes) {
  socket_->ws.binary(true);
  socket_->ws.write(boost::asio::buffer(bytes));
}

std::optional<json> BridgeClient::next(std::chrono::seconds limit) {
  auto& [io, ws] = *socket_;
  beast::flat_buffer buffer;
  std::optional<beast::error_code> result;
  ws.async_read(buffer, [&result](beast::error_code error, std::size_t) { result = error; });
  // A context that ran out of work stays stopped; without this, a later call would return at once
  // without reading.
  io.restart();
  io.run_for(limit);
  if (!result) {
    beast::error_code ignored;
    // Closing aborts the pending read, and the second run lets its handler finish while buffer and
    // result, which it refers to, still exist.
    ws.next_layer().close(ignored);
    io.restart();
    io.run();
    return std::nullopt;
  }
  if (*result) return std::nullopt;
  last_text = beast::buffers_to_string(buffer.data());
  return json::parse(last_text);
}

json BridgeClient::call(const std::string& cmd, json args) {
  const int id = next_id_++;
  send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
  for (;;) {
    // The default limit applies to each message anew, not to the call as a whole.
    auto message = next();
    if (!message) return json{{"closed", true}};
    if (message->contains("id") && (*message)["id"] == id) return *message;
    seen.push_back(*message);
  }
}

void BridgeClient::close() {
  beast::error_code ignored;
  socket_->ws.close(websocket::close_code::normal, ignored);
}

int http_get(std::uint16_t port, const std::string& target,
             std::map<std::string, std::string> headers, std::string* body) {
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

}  // namespace corvane::testing
