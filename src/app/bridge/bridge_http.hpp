#pragma once
// One HTTP connection of the loopback bridge: the packed pages and files for loopback
// peers that name the bridge's own host and origin (pages only with the run's token), or
// the upgrade of "/ipc?label=..." to a window's socket. A refused request gets its status
// and the connection is closed after reading what the client still sends for `linger`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "app/asset_source.hpp"

namespace corvane::app::bridge {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// Completes when the connection ends or has been handed to `open_socket` (with the
// stream, the window's label and the upgrade request). Runs on the bridge's main loop.
boost::asio::awaitable<void> serve_http(
    const AssetSource& assets, boost::asio::ip::tcp::socket socket,
    std::shared_ptr<const std::string> token, std::uint16_t port, std::chrono::milliseconds linger,
    std::function<void(boost::beast::tcp_stream, std::string, Request)> open_socket);

}  // namespace corvane::app::bridge
