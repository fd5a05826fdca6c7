// The client's orderly close: DISCONNECT, then the TLS session ended with close_notify,
// seen from a TLS server of the test's own.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <optional>

#include "mqtt_test_support.hpp"
#include "support/temp_dir.hpp"

namespace corvane::mqtt::testing {
namespace {

using tcp = asio::ip::tcp;

// What the server saw after CONNECT: the bytes, and how the stream ended.
struct Seen {
  std::string after_connect;
  boost::system::error_code end;
  bool done = false;
};

asio::awaitable<void> serve_once(tcp::acceptor& acceptor, asio::ssl::context& tls, Seen& seen) {
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
  co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
  std::string in;
  char chunk[4096];
  // CONNECT: a fixed header with a one- or two-byte length is enough here.
  auto packet_size = [&]() -> std::size_t {
    if (in.size() < 2) return 0;
    const auto b1 = static_cast<unsigned char>(in[1]);
    if ((b1 & 0x80) == 0) return in.size() >= 2u + b1 ? 2u + b1 : 0;
    if (in.size() < 3) return 0;
    const std::size_t length =
        (b1 & 0x7F) + (static_cast<std::size_t>(static_cast<unsigned char>(in[2])) << 7);
    return in.size() >= 3 + length ? 3 + length : 0;
  };
  while (packet_size() == 0) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(chunk), tuple);
    if (ec) co_return;
    in.append(chunk, n);
  }
  in.erase(0, packet_size());
  const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
  co_await asio::async_write(stream, asio::buffer(connack), asio::use_awaitable);
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(chunk), tuple);
    if (ec) {
      seen.end = ec;
      break;
    }
    in.append(chunk, n);
  }
  seen.after_connect = in;
  if (seen.end == asio::error::eof)
    (void)co_await stream.async_shutdown(tuple);  // our close_notify
  seen.done = true;
}

TEST(MqttClientClose, DisconnectGoesOutAndTheTlsSessionEndsWithCloseNotify) {
  corvane::testing::TempDir dir;
  const std::string ip = "127.0.74.1";
  auto certs = corvane::testing::generate_certs(dir.path() / "certs", {ip});
  asio::io_context io;
  asio::ssl::context server_tls(asio::ssl::context::tls_server);
  server_tls.use_certificate_chain_file(certs.server_cert(ip).string());
  server_tls.use_private_key_file(certs.server_key(ip).string(), asio::ssl::context::pem);
  server_tls.load_verify_file(certs.ca().string());
  server_tls.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address(ip), 8883));
  Seen seen;
  asio::co_spawn(io, serve_once(acceptor, server_tls, seen), asio::detached);

  auto [client, loop] = make_client(io.get_executor(), options_for(certs, ip, "u", "p"), 8);
  std::optional<ErrorClass> ended_as;
  const auto last = run(io, [&]() -> asio::awaitable<std::string> {
    auto connack = co_await loop.poll();
    if (!connack || !connack->incoming<ConnAck>()) co_return std::string("no CONNACK");
    if (auto closed = co_await client.close(); !closed) co_return closed.error();
    for (;;) {
      auto event = co_await loop.poll();
      if (!event) {
        ended_as = error_class(event.error());
        co_return event.error().text;
      }
    }
  }());
  EXPECT_EQ(last, "I/O error: connection closed after DISCONNECT");
  // The close we asked for is the end of the connection, not a failure of it.
  EXPECT_EQ(ended_as, ErrorClass::closed);
  run(io, [&]() -> asio::awaitable<bool> {
    while (!seen.done) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return true;
  }());
  EXPECT_EQ(seen.after_connect, std::string("\xE0\x00", 2));
  // A close without close_notify would read as a truncated stream instead.
  EXPECT_EQ(seen.end, asio::error::eof) << seen.end.message();
}

}  // namespace
}  // namespace corvane::mqtt::testing
