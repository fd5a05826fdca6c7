#pragma once
// Running the client's coroutines in a test, and client options from test certificates.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "mqtt/client.hpp"
#include "mqtt/tls.hpp"
#include "support/peers.hpp"

namespace corvane::mqtt::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using corvane::testing::read_file;
using corvane::testing::test_ip;
using corvane::testing::TestCerts;
using PollResult = Result<Event, ConnectionError>;

// Runs `work` on `io` until it completes; throws when it takes longer than `limit`.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> work, std::chrono::seconds limit = 30s) {
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  auto end = std::chrono::steady_clock::now() + limit;
  while (future.wait_for(0s) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > end)
      throw std::runtime_error("test coroutine timed out");
    io.restart();
    io.run_for(20ms);
  }
  return future.get();
}

struct TlsFiles {
  std::filesystem::path ca, cert, key;
};

inline std::shared_ptr<asio::ssl::context> tls_context(const TlsFiles& files) {
  auto material =
      parse_tls_material(read_file(files.ca), read_file(files.cert), read_file(files.key));
  if (!material) throw std::runtime_error(material.error());
  auto ctx = make_tls_context(*material);
  if (!ctx) throw std::runtime_error(ctx.error());
  return *ctx;
}

inline MqttOptions options_for(const TestCerts& certs, const std::string& ip,
                               const std::string& user, const std::string& password,
                               const std::string& client_id = "test-client") {
  MqttOptions o;
  o.client_id = client_id;
  o.host = ip;
  o.port = 8883;
  o.user_name = user;
  o.password = password;
  o.keep_alive = 20s;
  o.tls = tls_context({certs.ca(), certs.client_cert(), certs.client_key()});
  return o;
}

// The next event, or nothing when none comes within `wait`.
inline asio::awaitable<std::optional<PollResult>> poll_for(EventLoop& loop,
                                                           std::chrono::milliseconds wait) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  auto r = co_await (loop.poll() || timer.async_wait(asio::use_awaitable));
  if (r.index() == 0) co_return std::move(std::get<0>(r));
  co_return std::nullopt;
}

// Polls until an event satisfies `want` or an error arrives; nothing after `wait`.
inline asio::awaitable<std::optional<PollResult>> poll_until(EventLoop& loop,
                                                             std::function<bool(const Event&)> want,
                                                             std::chrono::milliseconds wait = 10s) {
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return std::nullopt;
    auto r = co_await poll_for(loop, left);
    if (!r) co_return std::nullopt;
    if (!*r || want(**r)) co_return r;
  }
}

// Polls until an error ends the connection; events on the way are skipped.
inline asio::awaitable<std::optional<ConnectionError>> poll_error(
    EventLoop& loop, std::chrono::milliseconds wait = 10s) {
  std::function<bool(const Event&)> nothing = [](const Event&) { return false; };
  auto r = co_await poll_until(loop, nothing, wait);
  if (!r) co_return std::nullopt;
  co_return r->error();
}

// An event came, not an error and not the end of the wait.
inline bool got(const std::optional<PollResult>& r) { return r && r->has_value(); }

template <class P>
std::function<bool(const Event&)> incoming() {
  return [](const Event& e) { return e.incoming<P>() != nullptr; };
}
inline std::function<bool(const Event&)> outgoing(Outgoing kind) {
  return [kind](const Event& e) { return e.outgoing() && e.outgoing()->kind == kind; };
}

}  // namespace corvane::mqtt::testing
