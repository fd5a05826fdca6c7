#pragma once
// One unit's dedicated MQTT connection to its broker for the authentication agent, the
// registry that keeps one live transport per unit address, and the request/reply
// protocol on it: requests on "user/manage/requests" with a random correlation id,
// replies awaited on "user/manage/{korbethimal_uuid}/responses/+".
//
//   auto transport = co_await registry->connect("10.0.0.5");
//   auto reply = co_await auth_rpc_call(*transport, 8s, "hasUsers", Json::object());
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "auth/auth_errors.hpp"
#include "core/async_mutex.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/task.hpp"
#include "mqtt/client.hpp"

namespace corvane::auth {

namespace asio = boost::asio;

inline constexpr std::chrono::seconds k_rpc_timeout{8};
inline constexpr std::chrono::seconds k_connect_timeout{5};
inline constexpr std::string_view k_requests_topic = "user/manage/requests";

// Client options (mutual TLS and broker login) for a client id and a unit address.
using MqttOptionsBuilder = std::function<Result<mqtt::MqttOptions>(
    const std::string& client_id, const std::string& host, std::uint16_t port)>;

// The reply slots of the calls in flight: correlation id to a one-value channel. The
// transport's task removes a slot to deliver; emptying the table closes every slot.
class PendingReplies {
 public:
  using Slot = std::shared_ptr<Channel<Json>>;
  Slot add(const std::string& correlation_id);
  void remove(const std::string& correlation_id);
  // Delivers to the waiting call, if any; true when a slot took it.
  bool deliver(const std::string& correlation_id, Json reply);
  void close_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Slot> slots_;
};

class TransportRegistry;

struct AuthTransport {
  explicit AuthTransport(mqtt::MqttClient c) : client(std::move(c)) {}
  AuthTransport(const AuthTransport&) = delete;
  AuthTransport& operator=(const AuthTransport&) = delete;
  // The teardown: stops the task and, from a task of its own, asks the client to
  // disconnect (the outcome is ignored).
  ~AuthTransport();

  mqtt::MqttClient client;
  std::shared_ptr<PendingReplies> pending;
  std::string korbethimal_uuid;
  std::string ip;
  std::string client_id;
  Task<void> loop_task;
  asio::any_io_executor executor;
  Clock* clock = nullptr;
  std::weak_ptr<TransportRegistry> registry;

  bool is_alive() const { return loop_task.valid() && !loop_task.is_finished(); }
};

using TransportPtr = std::shared_ptr<AuthTransport>;

struct TransportSettings {
  asio::any_io_executor executor;
  Clock* clock = nullptr;
  MqttOptionsBuilder build_options;
  std::function<std::string()> korbethimal_uuid;
  std::uint16_t port = 8883;
};

class TransportRegistry : public std::enable_shared_from_this<TransportRegistry> {
 public:
  static std::shared_ptr<TransportRegistry> create(TransportSettings settings);

  // A live registered transport, or a new one connected and subscribed to its reply
  // filter (at most 5 s). One connect per address at a time; waiting callers reuse it.
  asio::awaitable<RpcResult<TransportPtr>> connect(const std::string& ip);

  // Removes the entry only when it is this very transport.
  void forget(const AuthTransport& transport);
  // Removes the address's entry whatever it holds.
  void invalidate(const std::string& ip, std::string_view reason);

  TransportPtr registered(const std::string& ip) const;
  // Connections built so far (for diagnostics and tests).
  std::size_t connects_made() const;
  Clock& clock() const { return *settings_.clock; }
  const asio::any_io_executor& executor() const { return settings_.executor; }

 private:
  explicit TransportRegistry(TransportSettings settings) : settings_(std::move(settings)) {}
  std::shared_ptr<AsyncMutex> connect_lock_for(const std::string& ip);
  TransportPtr live(const std::string& ip) const;
  asio::awaitable<RpcResult<TransportPtr>> build(const std::string& ip);

  TransportSettings settings_;
  mutable std::mutex mutex_;
  std::map<std::string, TransportPtr> transports_;
  std::size_t connects_made_ = 0;
  std::mutex locks_mutex_;
  std::map<std::string, std::shared_ptr<AsyncMutex>> connect_locks_;
};

std::string make_rpc_client_id(const std::string& korbethimal_uuid);

// One call with the caller's correlation id; the reply (after the status check) or the
// failure. Handing the request to a full client queue is bounded by the same time-out.
asio::awaitable<RpcResult<Json>> auth_rpc_request(const TransportPtr& transport,
                                                  std::string correlation_id,
                                                  std::chrono::nanoseconds timeout,
                                                  std::string_view method, Json params);
// The same with a fresh random correlation id.
asio::awaitable<RpcResult<Json>> auth_rpc_call(const TransportPtr& transport,
                                               std::chrono::nanoseconds timeout,
                                               std::string_view method, Json params);
// {"sessionToken", "payload"} with the 8 s time-out; no payload member without fields.
asio::awaitable<RpcResult<Json>> call_with_session(const TransportPtr& transport,
                                                   std::string_view method,
                                                   const std::string& session_token,
                                                   std::optional<Json> payload = std::nullopt);
// The reachability check before sign-in, registration and device authentication.
asio::awaitable<RpcResult<bool>> rpc_has_users(const TransportPtr& transport);

}  // namespace corvane::auth
