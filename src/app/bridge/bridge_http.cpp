/*
 * Serves one accepted bridge connection: it answers GET requests from the packed assets and hands
 * WebSocket upgrades on "/ipc" to a callback. serve_http reads requests in a loop and checks each
 * in turn for peer, host and origin, target and token, before it chooses between upgrade and file.
 * A request that fails admission goes through write_and_close, which ends the connection, while
 * file answers leave it open if the client asked for that. After an upgrade the stream belongs to
 * the callback and the loop is over.
 */
#include "app/bridge/bridge_http.hpp"

#include <array>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/bridge/bridge_checks.hpp"
#include "app/bridge/use_tuple.hpp"

namespace corvane::app::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds k_http_timeout{30};
// What a refused connection may still send before it is closed regardless.
constexpr std::size_t k_linger_bytes = 1024 * 1024;

using Response = http::response<http::string_body>;

// The base of both refusals and file answers. The body must be in place before prepare_payload,
// which derives Content-Length from it, and the request's keep-alive wish is copied because the
// serving loop later reads it back from the response.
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

bool is_page(std::string_view path) { return path == "/" || path.ends_with(".html"); }

// Answers and ends the connection. What the client still sends is read and dropped for
// a while first: closing with unread input would reset the connection, and the client
// could lose the answer.
asio::awaitable<void> write_and_close(beast::tcp_stream& stream, Response res,
                                      std::chrono::milliseconds linger) {
  res.keep_alive(false);
  // Set once and not renewed, so the write and the draining below share this one time limit.
  stream.expires_after(linger);
  auto [write_error, written] = co_await http::async_write(stream, res, k_use_tuple);
  if (write_error) co_return;
  beast::error_code ignored;
  // Closing only the sending side tells the client that the answer is complete, while its
  // remaining bytes can still be read.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 4096> sink{};
  std::size_t dropped = 0;
  // Ends when the client closes, the time limit passes or 1 MiB has been dropped. With full
  // 4096-byte reads that is 256 rounds.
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
  // A client that closes between requests is the normal end of a kept-alive connection. These two
  // errors share the HTTP category tested below, so they must be sorted out first, or a departed
  // client would be sent a 400.
  if (error == http::error::end_of_stream || error == http::error::partial_message) {
    return std::nullopt;
  }
  // Compares only the category, so the parser's remaining complaints, not just a bad target,
  // become 400. Timeouts and socket errors belong to other categories and get no answer.
  if (error.category() == http::make_error_code(http::error::bad_target).category()) {
    return http::status::bad_request;
  }
  return std::nullopt;
}

// No complete request exists at this point, so a blank one marked as HTTP/1.1 (11) stands in for
// plain_response to read its version from.
Response refusal(http::status status) {
  Request blank;
  blank.version(11);
  return plain_response(blank, status, std::string(http::obsolete_reason(status)) + "\n");
}

}  // namespace

// The assets are held by reference and must outlive this coroutine; the token is shared, so the
// frame keeps it alive by itself.
asio::awaitable<void> serve_http(
    const AssetSource& assets, tcp::socket socket, std::shared_ptr<const std::string> token,
    std::uint16_t port, std::chrono::milliseconds linger,
    std::function<void(beast::tcp_stream, std::string, Request)> open_socket) {
  beast::error_code peer_error;
  // Read before the socket is moved into the stream. A failure is only remembered here and leads
  // to a refusal once a request has been read.
  const auto peer = socket.remote_endpoint(peer_error);
  beast::tcp_stream stream(std::move(socket));
  // Lives outside the loop because a read may take in the start of the next request, which the
  // following round then needs.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser handles a single message, so each round needs a new one, with its limits set again.
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    // This one deadline covers the wait for a request, reading it and writing a file answer, since
    // nothing renews it before the next round.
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
    // The optional keeps an absent Origin apart from an empty one: the first passes, the second is
    // refused. A missing Host reads as empty text and fails its check.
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
    // Worked out once for both uses below: an upgrade and a page need it, while other files are
    // looked up without it.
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
      // The deadline set for reading the request would otherwise go on running against the open
      // WebSocket.
      stream.expires_never();
      // The stream and the request are moved away here, so neither may be used afterwards. The
      // label is a copy held by the parsed target, so moving the request in the same call does not
      // disturb it.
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
    // Tested before the lookup, so without a token a page gets 401 whether or not it exists.
    // Unlike the refusals above, this answer can leave the connection open.
    if (is_page(target->path) && !authorized) {
      res = plain_response(req, http::status::unauthorized, "Unauthorized\n");
    } else if (auto asset = assets.find(target->path == "/" ? "/index.html" : target->path)) {
      res = plain_response(req, http::status::ok, std::move(asset->bytes), asset->content_type);
      // Setting a field replaces its earlier value, so an asset's own headers win over the
      // defaults from plain_response.
      for (auto& [name, value] : asset->headers) res.set(name, value);
    } else {
      res = plain_response(req, http::status::not_found, "Not found\n");
    }
    const bool keep_alive = res.keep_alive();
    auto [write_error, written] = co_await http::async_write(stream, res, k_use_tuple);
    if (write_error || !keep_alive) co_return;
  }
}

}  // namespace corvane::app::bridge
