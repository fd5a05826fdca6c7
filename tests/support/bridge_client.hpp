#pragma once
// A small blocking WebSocket client that speaks the bridge protocol, and one plain HTTP
// GET, for the tests that drive the bridge from outside. Compiled once for every test
// binary, so that no test file instantiates the WebSocket and HTTP templates itself.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::testing {

using nlohmann::json;

class BridgeClient {
 public:
  BridgeClient();
  ~BridgeClient();
  BridgeClient(const BridgeClient&) = delete;
  BridgeClient& operator=(const BridgeClient&) = delete;

  // Opens /ipc?label=<label>; answers the HTTP status of the upgrade (101 on success).
  // `receive_buffer` (bytes, 0: the system's) lets a test stand for a page that reads
  // little or nothing.
  int open(std::uint16_t port, const std::string& label, std::optional<std::string> bearer,
           std::optional<std::string> origin = std::nullopt, std::string extra_query = "",
           int receive_buffer = 0);

  void send(const json& message) { send_text(message.dump()); }
  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);

  // The next message; nullopt once the server has closed the socket, or when nothing
  // came within `limit` (the socket is closed then), so that a missing answer fails a
  // test instead of hanging it.
  std::optional<json> next(std::chrono::seconds limit = std::chrono::seconds(20));

  // Sends a request and answers its reply; messages before it are kept in `seen`.
  json call(const std::string& cmd, json args = json::object());

  void close();

  std::vector<json> seen;
  std::string last_text;  // the last message as it came, keys in their order on the wire

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
  int next_id_ = 1;
};

// One plain HTTP GET; answers the status.
int http_get(std::uint16_t port, const std::string& target,
             std::map<std::string, std::string> headers = {}, std::string* body = nullptr);

}  // namespace corvane::testing
