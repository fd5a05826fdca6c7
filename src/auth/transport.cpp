/*
 * Carries requests to a unit over MQTT and matches the replies to the calls waiting for them. The
 * registry keeps one transport per address, and each transport has a task that subscribes to the
 * reply topic and hands incoming replies to PendingReplies by correlation id. A request registers
 * its slot, publishes, then waits for the reply, the deadline or the closing of the connection. A
 * request that fails on the way drops its transport from the registry, so the next connect builds
 * a new one.
 */
#include "auth/transport.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "auth/json_wipe.hpp"
#include "core/uuid.hpp"
#include "records/bounded_json.hpp"

namespace corvane::auth {

using namespace boost::asio::experimental::awaitable_operators;

// ---- reply slots ----

PendingReplies::Slot PendingReplies::add(const std::string& correlation_id) {
  // Room for one reply lets deliver() succeed even when the caller has not started to receive yet.
  auto slot = std::make_shared<Channel<Json>>(1);
  Slot replaced;
  {
    std::lock_guard lock(mutex_);
    auto& entry = slots_[correlation_id];
    replaced = std::exchange(entry, slot);
  }
  // Adding the same id again ends the earlier wait. The old slot is closed after the mutex is
  // released.
  if (replaced) replaced->close();
  return slot;
}

void PendingReplies::remove(const std::string& correlation_id) {
  std::lock_guard lock(mutex_);
  slots_.erase(correlation_id);
}

bool PendingReplies::deliver(const std::string& correlation_id, Json reply) {
  Slot slot;
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(correlation_id);
    if (it == slots_.end()) return false;
    // Taking the slot out makes delivery a one-time thing: at-least-once publishing may repeat a
    // reply, and the repeat finds no slot and returns false. The same happens to a reply that
    // comes after its request timed out.
    slot = std::move(it->second);
    slots_.erase(it);
  }
  return slot->try_send(std::move(reply)).has_value();
}

void PendingReplies::close_all() {
  std::map<std::string, Slot> taken;
  {
    std::lock_guard lock(mutex_);
    // The map is emptied in one swap, so the slots can be closed without holding the mutex.
    taken.swap(slots_);
  }
  for (auto& [id, slot] : taken) slot->close();
}

std::size_t PendingReplies::size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

// ---- the transport's task ----

namespace {

using ReadySignal = Channel<Status>;

// Whichever way the task ends (error, abort, teardown), waiting calls learn that the
// connection is gone and a connect still waiting learns the task ended.
struct LoopEnd {
  std::shared_ptr<ReadySignal> ready;
  std::shared_ptr<PendingReplies> pending;
  ~LoopEnd() {
    ready->close();
    pending->close_all();
  }
};

asio::awaitable<void> auth_transport_loop(mqtt::EventLoop loop, mqtt::MqttClient client,
                                          std::string filter,
                                          std::shared_ptr<PendingReplies> pending,
                                          std::shared_ptr<ReadySignal> ready) {
  LoopEnd end{ready, pending};
  bool answered = false;
  // Only the first outcome is reported. After a SubAck has reported success, a later poll error
  // just ends the task, and LoopEnd closes the waiting calls.
  auto answer = [&](Status status) {
    if (answered) return;
    answered = true;
    (void)ready->try_send(std::move(status));
  };
  for (;;) {
    auto event = co_await loop.poll();
    if (!event) {
      answer(Err(event.error().text));
      co_return;
    }
    if (event->incoming<mqtt::ConnAck>()) {
      auto subscribed = co_await client.subscribe(filter, mqtt::QoS::at_least_once);
      if (!subscribed) {
        answer(Err(subscribed.error()));
        co_return;
      }
    } else if (event->incoming<mqtt::SubAck>()) {
      // Ready is reported at the SubAck, not at the ConnAck. A request published before the
      // subscription holds could miss its reply.
      answer(Status{});
    } else if (const auto* publish = event->incoming<mqtt::Publish>()) {
      Json reply = records::parse_bounded_json(publish->payload);
      if (reply.is_discarded() || !reply.is_object()) continue;
      auto id = reply.find("correlationId");
      if (id == reply.end() || !id->is_string()) continue;
      // The id is copied out, because `id` points into the reply that is moved on the next line.
      auto key = id->get<std::string>();
      pending->deliver(key, std::move(reply));
    }
  }
}

}  // namespace

AuthTransport::~AuthTransport() {
  if (loop_task.valid()) loop_task.abort();
  if (executor) {
    // A destructor cannot await, so the disconnect runs as its own task. It captures a copy of the
    // client, because this object is gone by the time it runs.
    spawn(executor,
          [c = client]() mutable -> asio::awaitable<void> { (void)co_await c.disconnect(); });
  }
}

// ---- registry ----

std::shared_ptr<TransportRegistry> TransportRegistry::create(TransportSettings settings) {
  return std::shared_ptr<TransportRegistry>(new TransportRegistry(std::move(settings)));
}

std::string make_rpc_client_id(const std::string& korbethimal_uuid) {
  // The fresh uuid gives each connection its own client id. An MQTT broker drops an existing
  // connection when another arrives with the same id, so a replacement must not share it.
  return fmt::format("corvane-auth-rpc-{}-{}", korbethimal_uuid, new_uuid_v4());
}

// One lock per address, so a slow connect to one unit does not hold up connects to others. Entries
// are kept for later connects, and locks_mutex_ covers only the lookup.
std::shared_ptr<AsyncMutex> TransportRegistry::connect_lock_for(const std::string& ip) {
  std::lock_guard lock(locks_mutex_);
  auto& entry = connect_locks_[ip];
  if (!entry) entry = std::make_shared<AsyncMutex>();
  return entry;
}

TransportPtr TransportRegistry::live(const std::string& ip) const {
  std::lock_guard lock(mutex_);
  auto it = transports_.find(ip);
  if (it != transports_.end() && it->second->is_alive()) return it->second;
  return nullptr;
}

// Unlike live(), this also returns a transport whose connection has ended.
TransportPtr TransportRegistry::registered(const std::string& ip) const {
  std::lock_guard lock(mutex_);
  auto it = transports_.find(ip);
  return it == transports_.end() ? nullptr : it->second;
}

std::size_t TransportRegistry::connects_made() const {
  std::lock_guard lock(mutex_);
  return connects_made_;
}

asio::awaitable<RpcResult<TransportPtr>> TransportRegistry::connect(const std::string& ip) {
  if (auto found = live(ip)) co_return found;
  auto lock = connect_lock_for(ip);
  auto guard = co_await lock->lock();
  // Checked again because the wait may have been for another caller's connect. Of two calls for
  // one address, the first builds and the second gets that transport. If the first failed, the
  // second builds its own.
  if (auto found = live(ip)) co_return found;
  co_return co_await build(ip);
}

// Runs under the address's connect lock taken in connect(). The transport is registered only once
// the subscription has been confirmed, so a failed attempt leaves the map as it was.
asio::awaitable<RpcResult<TransportPtr>> TransportRegistry::build(const std::string& ip) {
  auto uuid = settings_.korbethimal_uuid();
  auto client_id = make_rpc_client_id(uuid);
  auto options = settings_.build_options(client_id, ip, settings_.port);
  if (!options) co_return Err(RpcError::transport(options.error()));
  auto [client, loop] = mqtt::make_client(settings_.executor, std::move(*options), 64);
  auto pending = std::make_shared<PendingReplies>();
  auto ready = std::make_shared<ReadySignal>(1);
  // The single-level wildcard + matches one last topic part. For a uuid "abc" the filter is
  // "user/manage/abc/responses/+".
  auto filter = fmt::format("{}/{}/responses/+", "user/manage", uuid);
  {
    std::lock_guard count(mutex_);
    // Counts attempts, including those that time out or fail below, but not those stopped by bad
    // options above.
    ++connects_made_;
  }
  auto task = spawn(settings_.executor,
                    auth_transport_loop(std::move(loop), client, filter, pending, ready));

  auto& clock = *settings_.clock;
  auto outcome = co_await (ready->receive() || clock.sleep_until(clock.now() + k_connect_timeout));
  std::optional<std::string> failure;
  // Index 1 means the clock won. Otherwise the channel was closed without a status (aborted), or
  // it carried a status that may itself be an error.
  if (outcome.index() == 1) {
    failure = "auth broker connect timed out";
  } else if (auto& got = std::get<0>(outcome); !got) {
    failure = "auth broker connect aborted";
  } else if (!*got) {
    failure = "auth broker connect failed: " + got->error();
  }
  if (failure) {
    // The task owns the event loop and would keep polling after a timeout, so it is ended before
    // the error is returned.
    task.abort();
    co_return Err(RpcError::transport(std::move(*failure)));
  }

  auto transport = std::make_shared<AuthTransport>(client);
  transport->pending = pending;
  transport->korbethimal_uuid = uuid;
  transport->ip = ip;
  transport->client_id = client_id;
  transport->loop_task = task;
  transport->executor = settings_.executor;
  transport->clock = settings_.clock;
  // A weak reference, since the registry already owns the transport and a strong one back would
  // keep both alive. It relies on the registry being held by a shared_ptr, as create() makes it.
  transport->registry = weak_from_this();
  // Declared outside the locked block, so if this is the last reference to the old transport, its
  // destructor runs after the mutex is released.
  TransportPtr replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(transports_[ip], transport);
  }
  co_return transport;
}

void TransportRegistry::forget(const AuthTransport& transport) {
  TransportPtr released;
  std::lock_guard lock(mutex_);
  auto it = transports_.find(transport.ip);
  // Compared by identity, not just by address: a late failure on an old transport must not remove
  // the newer one registered in its place. `released` is declared before the lock and so is
  // destroyed after it.
  if (it != transports_.end() && it->second.get() == &transport) {
    released = std::move(it->second);
    transports_.erase(it);
  }
}

void TransportRegistry::invalidate(const std::string& ip, std::string_view reason) {
  // Drops whatever transport is registered for the address. Calls that still hold a pointer to it
  // keep it alive until they finish.
  TransportPtr released;
  {
    std::lock_guard lock(mutex_);
    auto it = transports_.find(ip);
    if (it == transports_.end()) return;
    released = std::move(it->second);
    transports_.erase(it);
  }
  std::printf("[CorvaneAuth] %s: auth transport invalidated (%.*s)\n", ip.c_str(),
              static_cast<int>(reason.size()), reason.data());
  std::fflush(stdout);
}

// ---- requests ----

namespace {

void forget_transport(const AuthTransport& transport) {
  if (auto registry = transport.registry.lock()) registry->forget(transport);
}

}  // namespace

asio::awaitable<RpcResult<Json>> auth_rpc_request(const TransportPtr& transport,
                                                  std::string correlation_id,
                                                  std::chrono::nanoseconds timeout,
                                                  std::string_view method, Json params) {
  if (!params.is_object()) co_return Err(RpcError::transport("internal: rpc fields not an object"));
  params["methodName"] = std::string(method);
  params["deviceUuid"] = transport->korbethimal_uuid;
  params["correlationId"] = correlation_id;

  auto& pending = *transport->pending;
  // The slot is registered before publishing, so that even an immediate reply finds it.
  auto slot = pending.add(correlation_id);
  std::string wire;
  try {
    wire = params.dump();
  } catch (const nlohmann::json::exception& e) {
    // The connection is not at fault when the text cannot be serialized, so only the slot is
    // removed and the transport stays registered.
    pending.remove(correlation_id);
    wipe_json(params);
    // The library's text for bad UTF-8 quotes the offending byte, which may belong to
    // a password: that cause is named without it.
    co_return Err(RpcError::transport(
        fmt::format("serialize request: {}",
                    e.id == 316 ? "a text of the request is not valid UTF-8" : e.what())));
  }
  wipe_json(params);

  auto& clock = *transport->clock;
  auto deadline = clock.now() + std::chrono::duration_cast<Clock::Duration>(timeout);
  // For failures of the connection itself: the slot goes, so a late reply is dropped, and the
  // transport is forgotten, so the next connect starts afresh.
  auto fail = [&](std::string text) {
    pending.remove(correlation_id);
    forget_transport(*transport);
    return Err(RpcError::transport(std::move(text)));
  };

  auto handed =
      co_await (transport->client.publish(std::string(k_requests_topic), mqtt::QoS::at_least_once,
                                          false, std::move(wire)) ||
                clock.sleep_until(deadline));
  if (handed.index() == 1) co_return fail("auth request timed out");
  if (auto& status = std::get<0>(handed); !status)
    co_return fail(fmt::format("publish request: {}", status.error()));

  // The reply gets a full timeout of its own, counted from the end of the publish. With a timeout
  // of 10 seconds, a call can therefore take close to 20.
  deadline = clock.now() + std::chrono::duration_cast<Clock::Duration>(timeout);
  auto outcome = co_await (slot->receive() || clock.sleep_until(deadline));
  if (outcome.index() == 1) co_return fail("auth request timed out");
  auto& reply = std::get<0>(outcome);
  if (!reply) co_return fail("auth connection closed");
  // A refusal by the unit is still a working answer, so the transport stays registered. deliver()
  // has already removed the slot.
  co_return check_reply_status(std::move(*reply));
}

asio::awaitable<RpcResult<Json>> auth_rpc_call(const TransportPtr& transport,
                                               std::chrono::nanoseconds timeout,
                                               std::string_view method, Json params) {
  co_return co_await auth_rpc_request(transport, new_uuid_v4(), timeout, method, std::move(params));
}

asio::awaitable<RpcResult<Json>> call_with_session(const TransportPtr& transport,
                                                   std::string_view method,
                                                   const std::string& session_token,
                                                   std::optional<Json> payload) {
  Json params = Json::object();
  params["sessionToken"] = session_token;
  // Without a payload the field is left out altogether, not sent as null.
  if (payload) params["payload"] = std::move(*payload);
  co_return co_await auth_rpc_call(transport, k_rpc_timeout, method, std::move(params));
}

asio::awaitable<RpcResult<bool>> rpc_has_users(const TransportPtr& transport) {
  auto reply = co_await auth_rpc_call(transport, k_rpc_timeout, "hasUsers", Json::object());
  if (!reply) co_return Err(std::move(reply).error());
  // True means only that the unit answered without an error. The content of the reply is not
  // looked at, so this does not tell whether users exist.
  co_return true;
}

}  // namespace corvane::auth
