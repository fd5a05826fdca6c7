#pragma once
// One connection of the event loop (private to the client): dial, TLS, CONNECT and
// CONNACK, then a reader, the writes and the keep-alive, all on one strand. Everything
// the connection produces goes, in order, into its Handover; the error that ends it is
// the last item.
//
// The reader takes whatever the socket holds (up to 64 KiB) in one read, decrypts every
// whole TLS record of it and decodes every whole packet, queues their events and their
// acknowledgements, then wakes the poller once and starts one write for all the
// acknowledgements: a backlog costs a wake-up and a write per read, not per message.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/clock.hpp"
#include "core/detail/one_shot.hpp"
#include "mqtt/client.hpp"
#include "mqtt/handover.hpp"
#include "mqtt/tls_engine.hpp"

namespace corvane::mqtt::detail {

namespace asio = boost::asio;
using TimePoint = Clock::TimePoint;
using Duration = Clock::Duration;
using Strand = asio::strand<asio::any_io_executor>;

using RequestChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, Request)>;

// Every hand-over starts under `mutex`, and the loop's end takes what the channel holds
// under it before closing it: a request the queue took is never dropped unseen.
struct RequestQueue {
  RequestQueue(const asio::any_io_executor& executor, std::size_t capacity)
      : channel(executor, capacity) {}
  // Refuses later hand-overs, fails the senders waiting for room and moves what the
  // channel holds into `left`; the pump's receive ends. Any thread.
  void end();

  RequestChannel channel;
  std::mutex mutex;
  bool ended = false;
  std::deque<Request> left;  // what the channel held when the loop ended, in order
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

// The coroutines of one event loop: the request pump and each connection's run, connect
// deadline and keep-alive. Each is started here and counted until it ends, so that the
// loop's stop can cancel every one and wait until none is left; none is detached.
// Strand only, except running() and the idle flag.
class LoopTasks {
 public:
  using Id = std::uint64_t;

  // Starts `work` on `strand`; cancel(id) sends it a terminal cancellation.
  Id spawn(const Strand& strand, std::function<asio::awaitable<void>()> work);
  // Nothing for a task that has ended.
  void cancel(Id id);
  // Cancels every task; `idle` is set once none is left (at once when none runs).
  void cancel_all();

  std::size_t running() const { return state_->running.load(); }
  const std::shared_ptr<corvane::detail::OneShot>& idle() const { return state_->idle; }

 private:
  // Shared with the completion of every task, which may run after the loop is gone.
  struct State {
    std::map<Id, std::shared_ptr<asio::cancellation_signal>> signals;
    Id next_id = 0;
    bool stopping = false;
    std::atomic<std::size_t> running{0};
    std::shared_ptr<corvane::detail::OneShot> idle = corvane::detail::OneShot::make();
    void ended(Id id);
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class Connection;

// What outlives one connection, touched only on the strand. The request pump lives as
// long as the loop: it takes one request at a time from the queue and hands it to the
// current connection when that can send it. (A cancelled receive would leave the
// buffered channel refusing non-waiting sends, so the receive is never cancelled.)
struct LoopShared {
  LoopShared(Strand s, std::shared_ptr<RequestQueue> q)
      : strand(s), queue(std::move(q)), pump_wake(strand, TimePoint::max()) {}
  void wake_pump() { pump_wake.cancel(); }

  Strand strand;
  std::shared_ptr<RequestQueue> queue;
  std::weak_ptr<Connection> current;
  // Taken from the queue and not yet sent, or sent and to be sent again (QoS 1 publishes
  // a connection ended before their PUBACK): the next connection sends these first.
  std::deque<Request> carry_over;
  // QoS 2 publishes of connections that a stop ended, which no error could carry.
  std::vector<UnconfirmedPublish> unconfirmed;
  bool pump_started = false;
  bool requests_done = false;
  bool closed = false;
  asio::steady_timer pump_wake;
  LoopTasks tasks;
};

asio::awaitable<void> request_pump(std::shared_ptr<LoopShared> loop);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Strand strand, std::shared_ptr<const MqttOptions> options,
             std::shared_ptr<Handover> events, std::shared_ptr<LoopShared> loop);
  void start();
  // Any thread: closes the socket and ends every coroutine of the connection.
  void stop();

  // Strand only: whether the connection can send one more request now, and handing
  // it over; `end_of_requests` when every request handle is gone.
  bool can_take_request() const;
  void take_request(Request request);
  void end_of_requests();

 private:
  struct InflightPublish {
    QoS qos;
    bool released = false;  // QoS 2: PUBREC seen, PUBREL sent
    TimePoint sent_at;
    std::uint64_t order = 0;  // of going out on this connection
    // What sends it again (QoS 1) or names it (QoS 2, without its payload).
    PublishRequest request;
  };
  struct PendingAck {
    bool subscribe;  // else unsubscribe
    TimePoint sent_at;
  };

  asio::awaitable<void> run();
  asio::awaitable<void> connect_deadline();
  asio::awaitable<Result<void, ConnectionError>> establish();
  asio::awaitable<Result<void, ConnectionError>> dial();
  asio::awaitable<Result<void, ConnectionError>> handshake();
  asio::awaitable<Result<void, ConnectionError>> write_all(std::string& bytes);
  asio::awaitable<Result<Packet, ConnectionError>> read_first_packet();
  // Reads the socket once into the TLS engine and decrypts what it can.
  asio::awaitable<Result<void, ConnectionError>> receive();
  // Waits, when reads are paced, until the next read may start; then notes how the read
  // that started at `read_started` went.
  asio::awaitable<void> pace_read();
  void note_read(std::chrono::steady_clock::time_point read_started, std::size_t bytes);
  void hold_wakeups(bool held);
  Result<std::size_t, ConnectionError> read_waiting_bytes();
  asio::awaitable<void> reader();
  asio::awaitable<void> keep_alive();

  // Decodes every whole packet received so far and queues its event; false once the
  // connection failed.
  bool take_packets();
  // Drops what has come of the PUBLISH being read past; once it is all there, queues its
  // acknowledgement and its event. False while more of it is to come.
  bool skip_oversized();
  // Acts on one incoming packet (queues its acknowledgement); an error for packets
  // a broker must not send or acknowledgements nobody waits for.
  Result<std::optional<Duration>, ConnectionError> on_incoming(const Packet& packet, TimePoint now);
  Packet request_packet(Request request, TimePoint now);
  std::uint16_t next_packet_id();
  // Starts one write of everything queued (acknowledgements and pings first, then
  // requests), unless one is under way; its completion starts the next.
  void flush();
  void on_written(const boost::system::error_code& ec);

  void fail(ConnectionError error);
  // The TLS engine's last failure, with what it says about the handshake.
  ConnectionError tls_failure() const;
  // A failure after the TCP connection stood and before CONNACK, marked with the side
  // that ended TLS when the client can tell.
  ConnectionError before_connack(ConnectionError error) const;
  void close_socket();
  // Hands what the connection holds back to the loop, to go first on the next connection:
  // the QoS 1 publishes in flight in the order they went out, then the requests in hand.
  // Says how many publishes the broker had not confirmed and answers the QoS 2 ones.
  std::vector<UnconfirmedPublish> hand_back_requests();
  void cancel_task(std::optional<LoopTasks::Id>& task);
  ConnectionError io_error(const boost::system::error_code& ec) const;

  Strand strand_;
  std::shared_ptr<const MqttOptions> options_;
  Clock& clock_;
  std::shared_ptr<Handover> events_;
  std::shared_ptr<LoopShared> loop_;
  asio::ip::tcp::socket socket_;
  std::unique_ptr<TlsEngine> tls_;
  // The connection's coroutines among the loop's tasks.
  std::optional<LoopTasks::Id> run_task_;
  std::optional<LoopTasks::Id> keep_alive_task_;
  std::optional<LoopTasks::Id> deadline_task_;

  bool failed_ = false;
  bool timed_out_ = false;  // the connect deadline closed the socket
  bool established_ = false;
  bool warned_qos2_puback_ = false;  // the broker's PUBACK for a QoS 2 publish was logged

  std::vector<std::uint8_t> raw_;  // one socket read
  // The earliest start of the next read when reads are paced (MqttOptions::read_pacing).
  std::optional<std::chrono::steady_clock::time_point> next_read_at_;
  asio::steady_timer pacing_timer_;
  bool wakeups_held_ = false;     // the socket's low-water mark is raised while a read is paced
  std::vector<std::uint8_t> in_;  // plaintext, [in_start_, in_end_) not yet decoded
  std::size_t in_start_ = 0;
  std::size_t in_end_ = 0;
  std::optional<ConnectionError> end_of_input_;  // after the plaintext still to decode
  // The PUBLISH over the size limit being read past, and how many of its bytes are still
  // to come; they are dropped as they arrive.
  std::optional<OversizedPublishHead> skipping_;
  std::size_t skip_left_ = 0;
  std::string plain_out_;  // packets of the next write, before encryption
  std::string wire_out_;   // the write under way

  std::deque<Packet> control_;               // acknowledgements and pings, written before requests
  std::deque<Request> pending_requests_;     // handed over by the pump, not yet written
  std::size_t pending_acked_publishes_ = 0;  // QoS 1/2 publishes among them
  std::vector<OutgoingNotice> in_write_;     // what the write under way carries
  bool writing_ = false;
  bool disconnect_in_write_ = false;
  bool closing_ = false;  // our close_notify follows the DISCONNECT; the reader stops quietly
  std::shared_ptr<DisconnectNotice> disconnect_notice_;  // of the DISCONNECT being written
  std::map<std::uint16_t, InflightPublish> inflight_;
  std::uint64_t sent_publishes_ = 0;  // numbers the in-flight publishes in their order
  std::map<std::uint16_t, PendingAck> pending_acks_;
  std::uint16_t last_packet_id_ = 0;

  TimePoint last_received_;
  TimePoint last_sent_;
  std::optional<TimePoint> writing_since_;
  bool ping_queued_ = false;               // a PINGREQ waits for its PINGRESP
  std::optional<TimePoint> ping_sent_at_;  // when it was written
  bool waiting_for_room_ = false;          // the caller has not taken what was read
};

}  // namespace corvane::mqtt::detail
