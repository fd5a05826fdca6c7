#include "mqtt/client.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/crypto/secure_bytes.hpp"
#include "mqtt/connection.hpp"

namespace corvane::mqtt {

namespace asio = boost::asio;

std::string_view outgoing_name(Outgoing kind) {
  switch (kind) {
    case Outgoing::publish: return "PUBLISH";
    case Outgoing::pub_ack: return "PUBACK";
    case Outgoing::pub_rec: return "PUBREC";
    case Outgoing::pub_rel: return "PUBREL";
    case Outgoing::pub_comp: return "PUBCOMP";
    case Outgoing::subscribe: return "SUBSCRIBE";
    case Outgoing::unsubscribe: return "UNSUBSCRIBE";
    case Outgoing::ping_req: return "PINGREQ";
    case Outgoing::disconnect: return "DISCONNECT";
  }
  return "?";
}

namespace {

bool valid_filter(std::string_view f) { return !f.empty() && f.size() <= 65535; }

// The request's own faults, found before it is queued.
Status check_request(const Request& request, std::size_t max_outgoing) {
  auto check_size = [&](const Packet& p) -> Status {
    auto size = encoded_size(p);
    if (size > max_outgoing) {
      return Err(fmt::format("Packet of {} bytes exceeds the maximum packet size of {} bytes", size,
                             max_outgoing));
    }
    return {};
  };
  if (auto* p = std::get_if<PublishRequest>(&request)) {
    if (p->topic.empty() || p->topic.size() > 65535 ||
        p->topic.find_first_of("+#") != std::string::npos) {
      return Err(fmt::format("Invalid topic name \"{}\"", p->topic));
    }
    // Size as sent: the packet id of QoS 1/2 included, the payload not copied.
    std::size_t size = packet_size_of_remaining(
        2 + p->topic.size() + (p->qos == QoS::at_most_once ? 0 : 2) + p->payload.size());
    if (size > max_outgoing) {
      return Err(fmt::format("Packet of {} bytes exceeds the maximum packet size of {} bytes", size,
                             max_outgoing));
    }
    return {};
  }
  if (auto* s = std::get_if<SubscribeRequest>(&request)) {
    if (s->filters.empty()) return Err(std::string("Empty subscription"));
    for (const auto& f : s->filters) {
      if (!valid_filter(f.filter)) return Err(fmt::format("Invalid topic filter \"{}\"", f.filter));
    }
    return check_size(Subscribe{1, s->filters});
  }
  if (auto* u = std::get_if<UnsubscribeRequest>(&request)) {
    if (u->topics.empty()) return Err(std::string("Empty unsubscription"));
    for (const auto& t : u->topics) {
      if (!valid_filter(t)) return Err(fmt::format("Invalid topic filter \"{}\"", t));
    }
    return check_size(Unsubscribe{1, u->topics});
  }
  return {};
}

}  // namespace

namespace {
void wipe(std::string& text) { crypto::secure_wipe(text.data(), text.capacity()); }
}  // namespace

PublishRequest::PublishRequest(std::string to, std::string body, QoS level, bool retained,
                               PublishOrigin from)
    : topic(std::move(to)),
      payload(std::move(body)),
      qos(level),
      retain(retained),
      origin(std::move(from)) {}

PublishRequest& PublishRequest::operator=(const PublishRequest& other) {
  if (this != &other) {
    wipe(payload);
    topic = other.topic;
    payload = other.payload;
    qos = other.qos;
    retain = other.retain;
    origin = other.origin;
    dup = other.dup;
  }
  return *this;
}

PublishRequest& PublishRequest::operator=(PublishRequest&& other) noexcept {
  if (this != &other) {
    wipe(payload);
    topic = std::move(other.topic);
    payload = std::move(other.payload);
    qos = other.qos;
    retain = other.retain;
    origin = std::move(other.origin);
    dup = other.dup;
  }
  return *this;
}

// A moved-from payload is empty and wipes nothing but its own small buffer.
PublishRequest::~PublishRequest() { wipe(payload); }

MqttClient::MqttClient(std::shared_ptr<detail::ClientHandles> handles)
    : handles_(std::move(handles)) {}

Status MqttClient::try_request(Request request) {
  if (auto ok = check_request(request, handles_->max_outgoing_packet_size); !ok) return ok;
  auto& queue = *handles_->queue;
  std::lock_guard lock(queue.mutex);
  if (queue.ended) return Err(std::string(event_loop_ended));
  if (queue.channel.try_send(boost::system::error_code{}, std::move(request))) return {};
  return Err(std::string(request_queue_full));
}

Status MqttClient::try_publish(std::string topic, QoS qos, bool retain, std::string payload) {
  return try_request(PublishRequest{std::move(topic), std::move(payload), qos, retain});
}
Status MqttClient::try_subscribe(std::string filter, QoS qos) {
  return try_request(SubscribeRequest{{SubscribeFilter{std::move(filter), qos}}});
}
Status MqttClient::try_subscribe_many(std::vector<SubscribeFilter> filters) {
  return try_request(SubscribeRequest{std::move(filters)});
}
Status MqttClient::try_unsubscribe(std::string topic) {
  return try_request(UnsubscribeRequest{{std::move(topic)}});
}
Status MqttClient::try_disconnect() { return try_request(DisconnectRequest{}); }

asio::awaitable<Status> MqttClient::request(Request request) {
  if (auto ok = check_request(request, handles_->max_outgoing_packet_size); !ok) co_return ok;
  auto handles = handles_;  // the queue outlives the wait
  auto& queue = *handles->queue;
  // Started under the queue's lock, as the loop's end takes what the queue holds under it:
  // a request the queue took is either found there or was never taken.
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&queue, &request](auto handler) {
        std::unique_lock lock(queue.mutex);
        if (!queue.ended) {
          queue.channel.async_send(boost::system::error_code{}, std::move(request),
                                   std::move(handler));
          return;
        }
        lock.unlock();
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [handler = std::move(handler)]() mutable {
          std::move(handler)(boost::system::error_code(asio::experimental::error::channel_closed));
        });
      },
      token);
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  if (ec) co_return Err(std::string(event_loop_ended));
  co_return Status{};
}

asio::awaitable<Status> MqttClient::publish(std::string topic, QoS qos, bool retain,
                                            std::string payload) {
  return request(PublishRequest{std::move(topic), std::move(payload), qos, retain});
}
asio::awaitable<Status> MqttClient::subscribe(std::string filter, QoS qos) {
  return request(SubscribeRequest{{SubscribeFilter{std::move(filter), qos}}});
}
asio::awaitable<Status> MqttClient::subscribe(std::vector<SubscribeFilter> filters) {
  return request(SubscribeRequest{std::move(filters)});
}
asio::awaitable<Status> MqttClient::unsubscribe(std::string topic) {
  return request(UnsubscribeRequest{{std::move(topic)}});
}
asio::awaitable<Status> MqttClient::unsubscribe(std::vector<std::string> topics) {
  return request(UnsubscribeRequest{std::move(topics)});
}
asio::awaitable<Status> MqttClient::disconnect() { return request(DisconnectRequest{}); }

asio::awaitable<Status> MqttClient::close() {
  auto outcome = std::make_shared<detail::DisconnectOutcome>();
  // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
  Request disconnect{DisconnectRequest{std::make_shared<detail::DisconnectNotice>(outcome)}};
  auto handed = co_await request(std::move(disconnect));
  if (!handed) co_return handed;
  co_await corvane::detail::OneShot::wait(outcome->done);
  if (!outcome->closed) co_return Err(std::string(disconnect_not_sent));
  co_return Status{};
}

struct EventLoop::Impl {
  detail::Strand strand;
  std::shared_ptr<const MqttOptions> options;
  std::shared_ptr<detail::RequestQueue> queue;
  std::shared_ptr<detail::LoopShared> shared;
  std::shared_ptr<detail::Connection> connection;
  std::shared_ptr<detail::Handover> events;  // of the current connection
  bool stopped = false;

  // Closes the queue and the socket and cancels every coroutine of the loop; the loop's
  // idle flag is set once the last has ended.
  void end() {
    if (std::exchange(stopped, true)) return;
    queue->end();
    if (connection) connection->stop();
    connection.reset();
    events.reset();
    asio::post(strand, [shared = shared] {
      shared->closed = true;
      shared->wake_pump();
      shared->tasks.cancel_all();
    });
  }

  ~Impl() { end(); }
};

namespace {
// Deep enough that the reader rarely waits for the caller, small enough that a caller
// that stops polling stops the reading soon (and holds at most a few MiB read ahead).
constexpr std::size_t max_events_ahead = 4096;
constexpr std::size_t max_bytes_ahead = 4 * 1024 * 1024;
}  // namespace

EventLoop::EventLoop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventLoop::EventLoop(EventLoop&&) noexcept = default;
EventLoop& EventLoop::operator=(EventLoop&&) noexcept = default;
EventLoop::~EventLoop() = default;

const MqttOptions& EventLoop::options() const { return *impl_->options; }

asio::awaitable<void> EventLoop::stop() {
  impl_->end();
  co_await corvane::detail::OneShot::wait(impl_->shared->tasks.idle());
}

std::size_t EventLoop::running_tasks() const { return impl_->shared->tasks.running(); }

asio::awaitable<EventLoop::Leftovers> EventLoop::take_leftovers() {
  auto shared = impl_->shared;
  auto queue = impl_->queue;
  const auto keep = [](Leftovers& out, std::deque<Request>& requests) {
    for (Request& request : requests) {
      if (auto* publish = std::get_if<PublishRequest>(&request)) {
        out.unsent.push_back(std::move(*publish));
      }
    }
    requests.clear();
  };
  // On the strand, after whatever the loop's end left there (a connection's last steps).
  // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
  auto take = [shared, queue, keep]() -> asio::awaitable<Leftovers> {
    Leftovers out;
    // What the loop had taken from the queue goes before what the queue still held.
    keep(out, shared->carry_over);
    out.unconfirmed = std::move(shared->unconfirmed);
    shared->unconfirmed.clear();
    std::lock_guard lock(queue->mutex);
    keep(out, queue->left);
    co_return out;
  };
  Leftovers out = co_await asio::co_spawn(shared->strand, std::move(take), asio::use_awaitable);
  co_return out;
}

asio::awaitable<Result<Event, ConnectionError>> EventLoop::poll() {
  auto batch = co_await poll_batch(1);
  co_return std::move(batch.front());
}

asio::awaitable<std::vector<Result<Event, ConnectionError>>> EventLoop::poll_batch(
    std::size_t max_events) {
  using Polled = Result<Event, ConnectionError>;
  std::vector<Polled> out;
  auto& impl = *impl_;
  if (impl.stopped) {
    out.emplace_back(Err(ConnectionError::io(event_loop_ended)));
    co_return out;
  }
  if (!impl.connection) {
    if (!impl.options->tls) {
      out.emplace_back(Err(ConnectionError::tls("no TLS configuration")));
      co_return out;
    }
    impl.events = std::make_shared<detail::Handover>(max_events_ahead, max_bytes_ahead);
    impl.connection =
        std::make_shared<detail::Connection>(impl.strand, impl.options, impl.events, impl.shared);
    // The pump and the connection's own work run on the strand.
    asio::post(impl.strand, [shared = impl.shared, connection = impl.connection] {
      shared->current = connection;
      if (shared->closed) return;  // stopped before it began
      if (!shared->pump_started) {
        shared->pump_started = true;
        shared->tasks.spawn(shared->strand, [shared] { return detail::request_pump(shared); });
      }
      connection->start();
    });
  }
  // What was read is handed over without suspending; only an empty queue waits. A
  // cancelled wait takes nothing, so no event is lost.
  auto events = impl.events;
  std::vector<detail::LoopItem> items;
  const std::size_t limit = std::max<std::size_t>(max_events, 1);
  while (events->take_batch(items, limit) == 0) {
    co_await events->until_items();
    // Woken, but the caller gave up on this poll meanwhile (the losing side of `||`):
    // leave the event queued for the next poll instead of losing it.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
      throw boost::system::system_error(asio::error::operation_aborted);
  }
  out.reserve(items.size());
  for (auto& item : items) {
    if (auto* error = std::get_if<ConnectionError>(&item)) {
      // The error is the connection's last item: nothing follows it in the queue.
      impl.connection->stop();
      impl.connection.reset();
      impl.events.reset();
      out.emplace_back(Err(std::move(*error)));
      break;
    }
    out.emplace_back(std::move(std::get<Event>(item)));
  }
  co_return out;
}

std::pair<MqttClient, EventLoop> make_client(asio::any_io_executor executor, MqttOptions options,
                                             std::size_t request_capacity) {
  // Built in place: a temporary Impl would close the queue as it dies. The strand hands
  // its work on as continuations, so a read's hand-over to the poller stays on the
  // thread that read it rather than waking another worker.
  auto impl = std::unique_ptr<EventLoop::Impl>(new EventLoop::Impl{
      asio::make_strand(asio::prefer(executor, asio::execution::relationship.continuation)),
      std::make_shared<const MqttOptions>(std::move(options)),
      std::make_shared<detail::RequestQueue>(executor, request_capacity)});
  impl->shared = std::make_shared<detail::LoopShared>(impl->strand, impl->queue);
  auto handles = std::make_shared<detail::ClientHandles>();
  handles->queue = impl->queue;
  handles->max_outgoing_packet_size = impl->options->max_outgoing_packet_size;
  return {MqttClient(std::move(handles)), EventLoop(std::move(impl))};
}

}  // namespace corvane::mqtt
