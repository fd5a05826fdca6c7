#pragma once
// The MQTT 3.1.1 client over mutual TLS, in two halves:
//
//   auto [client, loop] = make_client(executor, options, 2048);
//   client.try_subscribe("Corvane/IP", QoS::at_least_once);   // queued, not yet connected
//   for (;;) {
//     auto event = co_await loop.poll();   // connects on the first poll
//     if (!event) { /* error_class(event.error()) ... */ continue; }  // next poll reconnects
//     if (auto* publish = event->incoming<Publish>()) ...
//   }
//
// MqttClient is the request handle: cheap to copy, usable from any thread. It puts
// requests into a bounded queue that the event loop drains, also before a connection
// exists. EventLoop drives the connection: each poll yields the next incoming packet,
// the notice of a packet sent, or the error that ended the connection. Incoming QoS 1
// and 2 publishes are acknowledged by the loop itself. When a connection ends, the next
// one sends first the QoS 1 publishes the broker had not acknowledged (again, marked as
// duplicates), then the requests not yet sent, in order; the QoS 2 publishes it left
// unconfirmed, which a clean session cannot send again safely, come with its error. A PUBLISH over
// the incoming size limit does not end the connection: the loop reads past it, acknowledges it and
// yields an OversizedPublish in its place; any other packet over the limit ends it. Every coroutine
// of the loop is owned by it: stop() ends them all and waits until they have; destroying the
// EventLoop ends them without waiting. Requests made afterwards fail with "Event loop has ended".
//
// Throughput: the connection reads the socket on its strand in large reads, decrypts
// and decodes everything a read brought, and hands the events over as one batch: a
// poll returns at once, without suspending, while events of that batch remain, and the
// poller is woken once per batch (deferred on its own executor, so on the same thread
// pool it goes on where the data was read). The acknowledgements of a batch go out in
// one write. While the caller does not poll, the connection reads ahead at most 4096
// events or 4 MiB, then leaves the rest in the socket.
//
// Time: keep-alive, the connect and write time-outs and the events' time stamps run on
// `MqttOptions::clock` (the real clock unless a test passes a ManualClock).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "mqtt/error.hpp"
#include "mqtt/packet.hpp"

namespace corvane::mqtt {

// The outgoing QoS 1 and 2 publishes one connection keeps awaiting their final
// acknowledgement; the rest wait in the request queue, in order. A broker caps the QoS 2
// flows it takes in from one client (mosquitto's max_inflight_messages, 20 unless its
// configuration says otherwise): past that it answers PUBREC and drops the message, and
// an MQTT 3.1.1 PUBREC cannot tell the client so. Twenty keeps within such a broker.
inline constexpr std::size_t k_max_inflight_publishes = 20;

struct MqttOptions {
  std::string client_id;
  std::string host;  // an IP address text (the normal case) or a DNS name
  std::uint16_t port = 8883;
  // A PINGREQ goes out when nothing was sent or nothing was received for this long.
  // The broker must be heard within 1.5 times this long: silence that long, or a
  // PINGREQ unanswered half a keep-alive after it went out (whatever other bytes arrive
  // meanwhile), ends the connection with "Network timeout". Neither counts while the
  // caller has not taken what was read. Whole seconds on the wire; zero switches
  // keep-alive off.
  std::chrono::seconds keep_alive{20};
  bool clean_session = true;
  std::optional<std::string> user_name;
  std::optional<std::string> password;
  std::size_t max_incoming_packet_size = 4'194'304;  // whole packet, fixed header included
  std::size_t max_outgoing_packet_size = 4'194'304;
  std::size_t max_inflight = k_max_inflight_publishes;
  // Bounds the TCP connect, the TLS handshake and the wait for CONNACK together.
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds write_timeout{10000};  // "Flush timeout" past this
  // Spaces the reads of a steady stream of small messages: after a read that found its
  // data at once (or within this long) and did not fill its buffer, the next read waits
  // for the next multiple of this interval on the steady clock, so the messages that came
  // meanwhile arrive in one read, and the paced reads of several connections end their
  // waits together. A read that waited longer for its data is followed at once, so a quiet
  // connection answers without delay; a full read too, so a backlog drains at full speed.
  // Costs at most two intervals of latency while a stream is busy. Zero: every read at
  // once. Real time, whatever `clock` is: it paces the socket, not a rule of the protocol.
  std::chrono::microseconds read_pacing{0};
  // The clock of the rules above; null: the real clock. Must outlive the client.
  Clock* clock = nullptr;

  // Built by make_tls_context; the client speaks TLS only.
  std::shared_ptr<boost::asio::ssl::context> tls;
  // Check the dialled address (IP SAN) or host name (DNS SAN) against the broker's
  // certificate, besides its chain. Off only for units whose certificates carry no
  // usable subject alternative name.
  bool verify_server_name = true;
};

// Notice of a packet the loop wrote to the socket.
enum class Outgoing {
  publish,
  pub_ack,
  pub_rec,
  pub_rel,
  pub_comp,
  subscribe,
  unsubscribe,
  ping_req,
  disconnect,
};
std::string_view outgoing_name(Outgoing kind);

struct OutgoingNotice {
  Outgoing kind;
  std::uint16_t packet_id = 0;  // 0 for packets without one
};

// An incoming PUBLISH over the incoming size limit: the loop read past it without
// holding it and acknowledged it as its QoS asks; only its head and size are left.
struct OversizedPublish {
  std::string topic;
  QoS qos = QoS::at_most_once;
  bool retain = false;
  std::uint16_t packet_id = 0;
  std::size_t payload_size = 0;
};

struct Event {
  // Packet: an incoming packet
  std::variant<Packet, OutgoingNotice, OversizedPublish> what;
  std::chrono::steady_clock::time_point at;  // when it was read or written
  // PUBACK, PUBREC, PUBCOMP, SUBACK, UNSUBACK: time since the matching request was
  // written; PINGRESP: time since the PINGREQ.
  std::optional<std::chrono::steady_clock::duration> round_trip;

  bool is_incoming() const { return what.index() == 0; }
  const Packet* incoming() const { return std::get_if<Packet>(&what); }
  template <class P>
  const P* incoming() const {
    auto* p = incoming();
    return p ? std::get_if<P>(p) : nullptr;
  }
  const OutgoingNotice* outgoing() const { return std::get_if<OutgoingNotice>(&what); }
  const OversizedPublish* oversized() const { return std::get_if<OversizedPublish>(&what); }
};

// The payload may carry a secret: whichever way the request ends (written, refused,
// dropped unsent with its queue, or given up while it waited for room), its payload is
// wiped before its memory goes back to the allocator, and so is the old payload an
// assignment replaces.
struct PublishRequest {
  std::string topic;
  std::string payload;
  QoS qos = QoS::at_most_once;
  bool retain = false;
  PublishOrigin origin;  // handed back with the publish when it cannot be confirmed
  bool dup = false;      // set by the client on a QoS 1 publish it sends again

  PublishRequest() = default;
  PublishRequest(std::string topic, std::string payload, QoS qos = QoS::at_most_once,
                 bool retain = false, PublishOrigin origin = {});
  PublishRequest(const PublishRequest&) = default;
  PublishRequest(PublishRequest&&) noexcept = default;
  PublishRequest& operator=(const PublishRequest& other);
  PublishRequest& operator=(PublishRequest&& other) noexcept;
  ~PublishRequest();
};
struct SubscribeRequest {
  std::vector<SubscribeFilter> filters;
};
struct UnsubscribeRequest {
  std::vector<std::string> topics;
};
namespace detail {
struct DisconnectNotice;
}  // namespace detail
struct DisconnectRequest {
  // Told once the DISCONNECT has gone out and TLS is closed, or when the request is
  // dropped unsent; may be empty.
  std::shared_ptr<detail::DisconnectNotice> notice;
};
using Request =
    std::variant<PublishRequest, SubscribeRequest, UnsubscribeRequest, DisconnectRequest>;

namespace detail {
struct RequestQueue;
struct ClientHandles;
}  // namespace detail

// Texts of refused requests.
inline constexpr std::string_view request_queue_full = "Request queue is full";
inline constexpr std::string_view event_loop_ended = "Event loop has ended";
inline constexpr std::string_view disconnect_not_sent = "Disconnect not sent";

class MqttClient {
 public:
  // Non-waiting hand-over: fails at once with "Request queue is full" or "Event loop
  // has ended", or with the request's own fault (empty topic, wildcard in a publish
  // topic, packet over the outgoing size limit).
  Status try_publish(std::string topic, QoS qos, bool retain, std::string payload);
  Status try_subscribe(std::string filter, QoS qos);
  // One SUBSCRIBE for all the filters (also below, and for one UNSUBSCRIBE of many
  // topics): filter_packets.hpp keeps a list within a packet's bounds.
  Status try_subscribe_many(std::vector<SubscribeFilter> filters);
  Status try_unsubscribe(std::string topic);
  Status try_disconnect();
  Status try_request(Request request);

  // Waiting hand-over: completes once the queue has taken the request, waiting while
  // it is full; fails with "Event loop has ended" (also when the loop ends during the
  // wait) or with the request's own fault. Cancellable; any thread, any executor.
  boost::asio::awaitable<Status> publish(std::string topic, QoS qos, bool retain,
                                         std::string payload);
  boost::asio::awaitable<Status> subscribe(std::string filter, QoS qos);
  boost::asio::awaitable<Status> subscribe(std::vector<SubscribeFilter> filters);
  boost::asio::awaitable<Status> unsubscribe(std::string topic);
  boost::asio::awaitable<Status> unsubscribe(std::vector<std::string> topics);
  boost::asio::awaitable<Status> disconnect();
  boost::asio::awaitable<Status> request(Request request);

  // Ends the connection in order: hands a DISCONNECT over (waiting while the queue is
  // full) and completes once it has been written and the TLS session closed with
  // close_notify. Fails with "Event loop has ended", or with "Disconnect not sent"
  // when the connection ended before the request went out. Nothing bounds the wait
  // (a loop nobody polls never sends it): callers race it against their own deadline.
  // Cancellable; any thread.
  boost::asio::awaitable<Status> close();

 private:
  friend std::pair<MqttClient, class EventLoop> make_client(boost::asio::any_io_executor,
                                                            MqttOptions, std::size_t);
  explicit MqttClient(std::shared_ptr<detail::ClientHandles> handles);
  std::shared_ptr<detail::ClientHandles> handles_;
};

class EventLoop {
 public:
  EventLoop(EventLoop&&) noexcept;
  EventLoop& operator=(EventLoop&&) noexcept;
  ~EventLoop();

  // The next event of the connection, connecting first when there is none (the first
  // poll, and the poll after any error). An error ends that connection; the socket is
  // closed by then. Awaited by one coroutine at a time, on any executor. Cancelling
  // the wait leaves the connection running and loses no event.
  boost::asio::awaitable<Result<Event, ConnectionError>> poll();
  // poll() for everything queued at once: the events read so far, in order, at least
  // one and at most `max_events` (waiting as poll() does while none is queued). An
  // error ends the connection as with poll() and is then the batch's last item. The
  // caller handles a socket read's worth of messages after a single wake-up.
  boost::asio::awaitable<std::vector<Result<Event, ConnectionError>>> poll_batch(
      std::size_t max_events);

  // Ends the loop at once (the socket is closed; no DISCONNECT is sent: use
  // MqttClient::close first for an orderly end) and completes once every coroutine of
  // the loop has ended. Polls afterwards fail with "Event loop has ended", and so do
  // requests. Not cancellable: the wait is short, as every coroutine is cancelled.
  // Awaited once, on any executor; never while a poll is under way.
  boost::asio::awaitable<void> stop();
  // The loop's coroutines still running (the request pump, a connection's reader,
  // keep-alive and connect deadline): zero once stop() has completed.
  std::size_t running_tasks() const;

  // What a stopped loop was asked to publish and could not get confirmed, for the client
  // that takes its place. `unsent`: what may go out again, in the order it is to go out:
  // the QoS 1 publishes whose PUBACK had not come (marked as duplicates), then those never
  // written, in the order they were asked for. `unconfirmed`: the QoS 2 publishes of a
  // connection that the stop ended before the broker completed them (one that ended with
  // an error carried its own: ConnectionError::unconfirmed). Subscribes, unsubscribes and
  // disconnects are dropped. After stop() has completed; a second call finds nothing.
  // Any executor.
  struct Leftovers {
    std::vector<PublishRequest> unsent;
    std::vector<UnconfirmedPublish> unconfirmed;
  };
  boost::asio::awaitable<Leftovers> take_leftovers();

  const MqttOptions& options() const;

 private:
  friend std::pair<MqttClient, EventLoop> make_client(boost::asio::any_io_executor, MqttOptions,
                                                      std::size_t);
  struct Impl;
  explicit EventLoop(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A client with its event loop. `request_capacity` is the size of the request queue.
// The connection's I/O runs on a strand of `executor`.
std::pair<MqttClient, EventLoop> make_client(boost::asio::any_io_executor executor,
                                             MqttOptions options, std::size_t request_capacity);

}  // namespace corvane::mqtt
