#pragma once
// The HTTPS engine under the trend-server client: libcurl's multi interface on a thread
// of its own, with the transfers handed to and from the runtime's coroutines. One engine
// holds one pool of connections, shared by every request sent through it.
//
//   auto engine = HttpEngine::create(options);           // no connection yet
//   auto outcome = co_await (*engine)->send({.url = base + "/trendlogs/catalog"});
//   if (!outcome) fail(outcome.error().text);             // no response at all
//   if (outcome->status != 200) ...                       // the body was not read
//
// Every connect passes the dial guard (core/dial_guard.hpp) first; redirects are never
// followed; server certificates are always verified against the system's roots plus
// the optional extra CA, and the host must match. Nothing of a request (its headers in
// particular: the bearer) is ever logged or put into an error text.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace corvane::trend_server {

namespace asio = boost::asio;

struct HttpTimeouts {
  std::chrono::milliseconds connect{10'000};  // TCP connection and TLS handshake
  // The longest wait for the next piece of a response, from the moment the request goes
  // out on its connection.
  std::chrono::milliseconds read{120'000};
};

struct HttpEngineOptions {
  // Whole header lines ("Authorization: Bearer ..."), sent with every request.
  std::vector<std::string> default_headers;
  HttpTimeouts timeouts;
  // A PEM certificate trusted besides the system's roots; empty: none.
  std::string extra_ca_pem;
};

// Why a request got no (complete) response.
enum class HttpFailureKind {
  connect,   // no connection: refused, unreachable, TLS handshake or verification
  timeout,   // a deadline passed (connect, read silence or the request's total)
  send,      // the request could not be written
  refused,   // the dial guard refused the address; retrying cannot help
  body,      // the response head arrived, its body broke off or was too large
  sink,      // the caller's body sink refused a piece (its own text)
  canceled,  // the request's cancel flag was set
  other,
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::other;
  bool timed_out = false;  // also set for a body that stalled past a deadline
  std::string text;        // the kind, the URL and the library's reason
};

struct HttpRequest {
  std::string url;
  std::string method = "GET";  // "GET" or "POST"
  std::string body;            // POST only
  std::string content_type;    // POST only
  std::optional<std::chrono::milliseconds> total_timeout;
  // A body beyond this many bytes fails the request (kind body) instead of filling memory.
  std::uint64_t max_body_bytes = UINT64_MAX;
  // When set, the body is handed over piece by piece instead of being kept; an error
  // ends the transfer with kind sink and that text.
  std::function<Status(std::span<const std::uint8_t>)> sink;
  // Looked at every 50 ms while the request runs; once true the request ends as canceled.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<std::uint8_t> body;  // empty for a status outside 200-299 and with a sink
};

using HttpOutcome = Result<HttpResponse, HttpFailure>;

class HttpEngine {
 public:
  // Errors: the reason the extra CA is no certificate ("Failed to parse embedded
  // trend-server CA: {}"), or why the library could not be set up ("Failed to build
  // trend-server HTTPS client: {}").
  static Result<std::shared_ptr<HttpEngine>> create(HttpEngineOptions options);
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Sends one request and completes on the calling coroutine's executor once the response
  // is complete, or with the failure. A status outside 200-299 completes as soon as the
  // head has arrived, without reading the body. Any coroutine, any number at once.
  asio::awaitable<HttpOutcome> send(HttpRequest request);

  struct Impl;

 private:
  explicit HttpEngine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::trend_server
