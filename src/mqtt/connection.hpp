#pragma once
// One connection of the event loop (private to the client): dial, TLS, CONNECT and
// CONNACK, then a reader, a writer, a request pump and the keep-alive, all on one
// strand. Everything the connection produces goes, in order, into its event channel;
// the error that ends it is the last item.

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/detail/one_shot.hpp"
#include "mqtt/client.hpp"

namespace corvane::mqtt::detail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::any_io_executor>;

using RequestChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, Request)>;
using LoopItem = std::variant<Event, ConnectionError>;
using EventChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, LoopItem)>;

struct RequestQueue {
  RequestQueue(const asio::any_io_executor& executor, std::size_t capacity)
      : channel(executor, capacity) {}
  RequestChannel channel;
};

// How a DISCONNECT with a notice ended: `closed` once it went out and TLS was closed.
struct DisconnectOutcome {
  std::shared_ptr<corvane::detail::OneShot> done = corvane::detail::OneShot::make();
  std::atomic<bool> closed{false};
};
// Travels with the request; whoever drops it last, sent or not, tells the waiter.
struct DisconnectNotice {
  explicit DisconnectNotice(std::shared_ptr<DisconnectOutcome> o) : outcome(std::move(o)) {}
  DisconnectNotice(const DisconnectNotice&) = delete;
  DisconnectNotice& operator=(const DisconnectNotice&) = delete;
  ~DisconnectNotice() { outcome->done->set(); }
  std::shared_ptr<DisconnectOutcome> outcome;
};

// Shared by every copy of one MqttClient; its end tells the loop no request follows.
struct ClientHandles {
  std::shared_ptr<RequestQueue> queue;
  std::size_t max_outgoing_packet_size = 0;
  ~ClientHandles();
};

class Connection;

// What outlives one connection, touched only on the strand. The request pump lives as
// long as the loop: it takes one request at a time from the queue and hands it to the
// current connection when that can send it. (A cancelled receive would leave the
// buffered channel refusing non-waiting sends, so the receive is never cancelled.)
struct LoopShared {
  LoopShared(Strand s, std::shared_ptr<RequestQueue> q)
      : strand(s),
        queue(std::move(q)),
        pump_wake(strand, std::chrono::steady_clock::time_point::max()) {}
  void wake_pump() { pump_wake.cancel(); }

  Strand strand;
  std::shared_ptr<RequestQueue> queue;
  std::weak_ptr<Connection> current;
  std::deque<Request> carry_over;  // taken from the queue, not yet sent
  bool pump_started = false;
  bool requests_done = false;
  bool closed = false;
  asio::steady_timer pump_wake;
};

asio::awaitable<void> request_pump(std::shared_ptr<LoopShared> loop);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Strand strand, std::shared_ptr<const MqttOptions> options,
             std::shared_ptr<EventChannel> events, std::shared_ptr<LoopShared> loop);
  void start();
  // Any thread: closes the socket and ends every coroutine of the connection.
  void stop();

  // Strand only: whether the connection can send one more request now, and handing
  // it over; `end_of_requests` when every request handle is gone.
  bool can_take_request() const;
  void take_request(Request request);
  void end_of_requests();

 private:
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

  struct InflightPublish {
    QoS qos;
    bool released = false;  // QoS 2: PUBREC seen, PUBREL sent
    Clock::time_point sent_at;
  };
  struct PendingAck {
    bool subscribe;  // else unsubscribe
    Clock::time_point sent_at;
  };

  asio::awaitable<void> run();
  asio::awaitable<Result<void, ConnectionError>> establish();
  asio::awaitable<Result<void, ConnectionError>> dial();
  asio::awaitable<Result<Packet, ConnectionError>> read_first_packet();
  asio::awaitable<void> reader();
  asio::awaitable<void> writer();
  asio::awaitable<void> keep_alive();
  // After a DISCONNECT: our close_notify, and the broker's answer or its end of the
  // connection, within a deadline.
  asio::awaitable<void> close_tls();

  // Acts on one incoming packet (queues its acknowledgement); an error for packets
  // a broker must not send or acknowledgements nobody waits for.
  Result<std::optional<Clock::duration>, ConnectionError> on_incoming(const Packet& packet,
                                                                      Clock::time_point now);
  Packet request_packet(Request request, Clock::time_point now);
  std::uint16_t next_packet_id();

  asio::awaitable<void> push(LoopItem item);
  void fail(ConnectionError error);
  void close_socket();
  ConnectionError error_from(const boost::system::error_code& ec, bool handshake) const;
  void wake(asio::steady_timer& timer) { timer.cancel(); }

  Strand strand_;
  std::shared_ptr<const MqttOptions> options_;
  std::shared_ptr<EventChannel> events_;
  std::shared_ptr<LoopShared> loop_;
  Stream stream_;
  asio::steady_timer deadline_;
  asio::steady_timer writer_wake_;
  asio::steady_timer tick_;

  bool failed_ = false;
  bool timed_out_ = false;  // the connect deadline closed the socket
  bool established_ = false;
  bool closing_ = false;  // a DISCONNECT went out; the reader stops quietly
  std::shared_ptr<DisconnectNotice> disconnect_notice_;  // of the DISCONNECT being written

  std::vector<std::uint8_t> in_;  // bytes read, [in_start_, in_end_) not yet decoded
  std::size_t in_start_ = 0;
  std::size_t in_end_ = 0;
  std::string out_;

  std::deque<Packet> control_;            // acknowledgements and pings, written before requests
  std::deque<Request> pending_requests_;  // handed over by the pump, not yet written
  std::map<std::uint16_t, InflightPublish> inflight_;
  std::map<std::uint16_t, PendingAck> pending_acks_;
  std::uint16_t last_packet_id_ = 0;

  Clock::time_point last_received_;
  Clock::time_point last_sent_;
  std::optional<Clock::time_point> writing_since_;
  std::optional<Clock::time_point> ping_sent_at_;
  bool ping_outstanding_ = false;
  bool reader_blocked_ = false;  // waiting for the caller to poll; not the broker's silence
};

}  // namespace corvane::mqtt::detail
