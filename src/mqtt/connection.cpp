#include "mqtt/connection.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/crypto/secure_bytes.hpp"
#include "core/dial_guard.hpp"
#include "core/logging.hpp"
#include "mqtt/read_pacing.hpp"

namespace corvane::mqtt::detail {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t socket_read_size = 64 * 1024;
constexpr std::size_t initial_plain_buffer = 64 * 1024;
constexpr std::size_t max_write_batch = 64 * 1024;
constexpr std::size_t max_pending_requests = 32;

std::optional<Outgoing> outgoing_kind(const Packet& p) {
  switch (p.index()) {
    case 2: return Outgoing::publish;
    case 3: return Outgoing::pub_ack;
    case 4: return Outgoing::pub_rec;
    case 5: return Outgoing::pub_rel;
    case 6: return Outgoing::pub_comp;
    case 7: return Outgoing::subscribe;
    case 9: return Outgoing::unsubscribe;
    case 11: return Outgoing::ping_req;
    case 13: return Outgoing::disconnect;
    default: return std::nullopt;
  }
}

std::uint16_t packet_id_of(const Packet& p) {
  return std::visit(
      [](const auto& v) -> std::uint16_t {
        if constexpr (requires { v.packet_id; }) {
          return v.packet_id;
        } else {
          return 0;
        }
      },
      p);
}

bool is_acked_publish(const Request& r) {
  const auto* p = std::get_if<PublishRequest>(&r);
  return p != nullptr && p->qos != QoS::at_most_once;
}

std::size_t payload_bytes(const Packet& p) {
  const auto* publish = std::get_if<Publish>(&p);
  return publish ? publish->payload.size() + publish->topic.size() : 0;
}

Clock& clock_of(const MqttOptions& options) {
  return options.clock != nullptr ? *options.clock : default_clock();
}

}  // namespace

LoopTasks::Id LoopTasks::spawn(const Strand& strand, std::function<asio::awaitable<void>()> work) {
  State& state = *state_;
  const Id id = ++state.next_id;
  auto signal = std::make_shared<asio::cancellation_signal>();
  state.signals[id] = signal;
  ++state.running;
  // The spawn machinery keeps using the slot until it completes: the completion holds
  // the signal, so it lives until then.
  asio::co_spawn(
      strand, std::move(work),
      asio::bind_cancellation_slot(
          signal->slot(),
          asio::bind_executor(strand, [state = state_, id, signal](std::exception_ptr e) {
            // A cancelled task ends by operation_aborted; anything else is a fault worth
            // a record, never a reason to take the process down.
            if (e) {
              try {
                std::rethrow_exception(e);
              } catch (const boost::system::system_error& error) {
                if (error.code() != asio::error::operation_aborted) {
                  log::error(log::target::mqtt, "MQTT client task failed: {}", error.what());
                }
              } catch (const std::exception& error) {
                log::error(log::target::mqtt, "MQTT client task failed: {}", error.what());
              }
            }
            state->ended(id);
          })));
  return id;
}

void LoopTasks::cancel(Id id) {
  auto it = state_->signals.find(id);
  if (it != state_->signals.end()) it->second->emit(asio::cancellation_type::all);
}

void LoopTasks::cancel_all() {
  state_->stopping = true;
  // Emitting may end a task at once, which erases its entry: walk a copy of the ids.
  std::vector<Id> ids;
  for (const auto& [id, signal] : state_->signals) ids.push_back(id);
  for (Id id : ids) cancel(id);
  if (state_->running == 0) state_->idle->set();
}

void LoopTasks::State::ended(Id id) {
  signals.erase(id);
  if (--running == 0 && stopping) idle->set();
}

ClientHandles::~ClientHandles() {
  // Queued behind every earlier request, so the loop drains the queue first.
  std::lock_guard lock(queue->mutex);
  if (!queue->ended) queue->channel.try_send(asio::error::eof, Request{});
}

void RequestQueue::end() {
  std::lock_guard lock(mutex);
  if (std::exchange(ended, true)) return;
  // Senders still waiting for room fail with "Event loop has ended" (a closed channel no
  // longer tells them from waiting receivers); what the channel took is kept.
  channel.cancel();
  while (channel.try_receive([this](boost::system::error_code ec, Request request) {
    if (!ec) left.push_back(std::move(request));
  })) {
  }
  channel.close();
}

Connection::Connection(Strand strand, std::shared_ptr<const MqttOptions> options,
                       std::shared_ptr<Handover> events, std::shared_ptr<LoopShared> loop)
    : strand_(strand),
      options_(std::move(options)),
      clock_(clock_of(*options_)),
      events_(std::move(events)),
      loop_(std::move(loop)),
      socket_(strand_),
      raw_(socket_read_size),
      pacing_timer_(strand_),
      in_(initial_plain_buffer) {}

void Connection::start() {
  run_task_ = loop_->tasks.spawn(strand_, [self = shared_from_this()] { return self->run(); });
}

void Connection::stop() {
  asio::post(strand_, [self = shared_from_this()] {
    // Also a name look-up or anything else the closed socket does not end.
    self->cancel_task(self->run_task_);
    if (self->failed_) return;
    self->failed_ = true;
    self->close_socket();
  });
}

void Connection::cancel_task(std::optional<LoopTasks::Id>& task) {
  if (task) loop_->tasks.cancel(*std::exchange(task, std::nullopt));
}

void Connection::close_socket() {
  boost::system::error_code ignored;
  socket_.close(ignored);
  wakeups_held_ = false;
  pacing_timer_.cancel();
  cancel_task(keep_alive_task_);
  cancel_task(deadline_task_);
  events_->close();
  // Stopped while it stood: no error carries them.
  auto unconfirmed = hand_back_requests();
  std::move(unconfirmed.begin(), unconfirmed.end(), std::back_inserter(loop_->unconfirmed));
}

bool Connection::can_take_request() const {
  // A few requests in hand let one write carry several of them; publishes that await
  // an acknowledgement count against the in-flight cap from the moment they are taken.
  return established_ && !failed_ && pending_requests_.size() < max_pending_requests &&
         inflight_.size() + pending_acked_publishes_ < options_->max_inflight;
}

void Connection::take_request(Request request) {
  if (is_acked_publish(request)) ++pending_acked_publishes_;
  pending_requests_.push_back(std::move(request));
  flush();
}

void Connection::end_of_requests() { fail(ConnectionError::requests_done()); }

asio::awaitable<void> request_pump(std::shared_ptr<LoopShared> loop) {
  for (;;) {
    auto connection = loop->current.lock();
    while (!loop->closed && !loop->carry_over.empty() && connection &&
           connection->can_take_request()) {
      auto request = std::move(loop->carry_over.front());
      loop->carry_over.pop_front();
      connection->take_request(std::move(request));
    }
    if (loop->closed || loop->requests_done) co_return;
    if (!loop->carry_over.empty() || !connection || !connection->can_take_request()) {
      connection.reset();
      loop->pump_wake.expires_at(TimePoint::max());
      co_await loop->pump_wake.async_wait(use_tuple);
      continue;
    }
    connection.reset();
    auto [ec, request] = co_await loop->queue->channel.async_receive(use_tuple);
    if (ec == asio::error::eof) {
      // Every request handle is gone and what they queued has been taken.
      loop->requests_done = true;
      if (auto c = loop->current.lock()) c->end_of_requests();
      co_return;
    }
    if (ec) co_return;  // the loop has ended
    connection = loop->current.lock();
    if (connection && connection->can_take_request()) {
      connection->take_request(std::move(request));
    } else {
      loop->carry_over.push_back(std::move(request));
    }
  }
}

std::vector<UnconfirmedPublish> Connection::hand_back_requests() {
  std::vector<InflightPublish*> sent;
  for (auto& [id, publish] : inflight_) sent.push_back(&publish);
  std::sort(sent.begin(), sent.end(),
            [](const InflightPublish* a, const InflightPublish* b) { return a->order < b->order; });
  // On a clean session the broker forgets the flows of an ended connection. A QoS 1
  // publish may be delivered twice, so it goes out again; a QoS 2 one may not, and its
  // PUBREC says nothing of whether the broker passed it on: the caller is told.
  std::deque<Request> again;
  std::vector<UnconfirmedPublish> unconfirmed;
  for (InflightPublish* publish : sent) {
    if (publish->qos == QoS::at_least_once) {
      publish->request.dup = true;
      again.emplace_back(std::move(publish->request));
    } else {
      unconfirmed.push_back(
          {std::move(publish->request.topic), std::move(publish->request.origin)});
    }
  }
  inflight_.clear();
  if (!unconfirmed.empty()) {
    log::warn(log::target::mqtt,
              "MQTT connection to {} ended with {} QoS 2 publishes the broker had not "
              "confirmed; they may not have been delivered",
              options_->host, unconfirmed.size());
  }
  if (!again.empty()) {
    log::info(log::target::mqtt,
              "MQTT connection to {} ended with {} QoS 1 publishes the broker had not "
              "acknowledged; they go out again on the next connection",
              options_->host, again.size());
  }
  auto& carry = loop_->carry_over;
  carry.insert(carry.begin(), std::make_move_iterator(pending_requests_.begin()),
               std::make_move_iterator(pending_requests_.end()));
  carry.insert(carry.begin(), std::make_move_iterator(again.begin()),
               std::make_move_iterator(again.end()));
  pending_requests_.clear();
  pending_acked_publishes_ = 0;
  return unconfirmed;
}

void Connection::fail(ConnectionError error) {
  if (failed_) return;
  // Said before the error goes out, so that it stands before whatever its reader does
  // next; the error carries the publishes it counts.
  error.unconfirmed = hand_back_requests();
  // After every event already queued: the error is the connection's last item.
  events_->push(LoopItem{std::move(error)});
  events_->deliver();
  failed_ = true;
  close_socket();
}

ConnectionError Connection::tls_failure() const {
  auto error = ConnectionError::tls(tls_->error_text());
  error.tls_refusal = tls_->refusal();
  error.tls_alert = tls_->alert();
  return error;
}

ConnectionError Connection::before_connack(ConnectionError error) const {
  if (error.tls_refusal != TlsRefusal::none) return error;
  if (error.kind == ConnectionErrorKind::tls) {
    error.tls_refusal = tls_->refusal();
    error.tls_alert = tls_->alert();
  } else if (error.kind == ConnectionErrorKind::io) {
    // Under TLS 1.3 the broker judges our certificate after our side of the handshake is
    // done: a refusal then comes as the end of the connection before any CONNACK.
    error.tls_refusal = TlsRefusal::closed_during_handshake;
  }
  return error;
}

ConnectionError Connection::io_error(const boost::system::error_code& ec) const {
  if (timed_out_) return ConnectionError::network_timeout();
  if (ec == asio::error::eof) return ConnectionError::io("connection closed by the broker");
  return ConnectionError::io(ec.message());
}

asio::awaitable<Result<void, ConnectionError>> Connection::dial() {
  const auto& o = *options_;
  std::vector<asio::ip::tcp::endpoint> endpoints;
  boost::system::error_code parse_ec;
  auto address = asio::ip::make_address(o.host, parse_ec);
  if (!parse_ec) {
    endpoints.emplace_back(address, o.port);
  } else {
    asio::ip::tcp::resolver resolver(strand_);
    auto [ec, results] = co_await resolver.async_resolve(o.host, std::to_string(o.port), use_tuple);
    if (failed_) co_return Err(ConnectionError::io("stopped"));
    if (ec) co_return Err(io_error(ec));
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }
  std::vector<asio::ip::tcp::endpoint> allowed;
  std::string refused;
  for (const auto& e : endpoints) {
    // Every dial passes the process dial guard.
    if (auto ok = dial_guard().check(e.address()); ok) {
      allowed.push_back(e);
    } else {
      refused = ok.error();
    }
  }
  if (allowed.empty()) co_return Err(ConnectionError::io(refused.empty() ? "no address" : refused));
  auto [ec, endpoint] = co_await asio::async_connect(socket_, allowed, use_tuple);
  if (ec) co_return Err(io_error(ec));
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);

  auto engine = TlsEngine::create(o.tls->native_handle(), o.host, !parse_ec, o.verify_server_name);
  if (!engine) co_return Err(ConnectionError::tls(engine.error()));
  tls_ = std::move(*engine);
  co_return co_await handshake();
}

asio::awaitable<Result<void, ConnectionError>> Connection::write_all(std::string& bytes) {
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes), use_tuple);
  if (ec) co_return Err(io_error(ec));
  co_return Result<void, ConnectionError>{};
}

asio::awaitable<Result<void, ConnectionError>> Connection::handshake() {
  for (;;) {
    auto step = tls_->handshake();
    if (tls_->has_output()) {
      std::string out;
      tls_->take_output(out);
      if (auto sent = co_await write_all(out); !sent) co_return sent;
    }
    if (step == TlsEngine::Step::done) co_return Result<void, ConnectionError>{};
    if (step == TlsEngine::Step::failed) co_return Err(tls_failure());
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(raw_), use_tuple);
    if (ec) {
      if (timed_out_) co_return Err(ConnectionError::network_timeout());
      // The broker hung up in the middle of the handshake: it refused us.
      auto error = ConnectionError::tls(
          ec == asio::error::eof ? "connection closed during handshake" : ec.message());
      error.tls_refusal = TlsRefusal::closed_during_handshake;
      co_return Err(std::move(error));
    }
    tls_->feed({raw_.data(), n});
  }
}

asio::awaitable<Result<void, ConnectionError>> Connection::receive() {
  if (in_start_ == in_end_) {
    in_start_ = in_end_ = 0;
  } else if (in_start_ > 0 && in_start_ >= in_.size() / 2) {
    std::copy(in_.begin() + static_cast<std::ptrdiff_t>(in_start_),
              in_.begin() + static_cast<std::ptrdiff_t>(in_end_), in_.begin());
    in_end_ -= in_start_;
    in_start_ = 0;
  }
  if (end_of_input_) co_return Err(std::move(*end_of_input_));
  const bool paced = next_read_at_.has_value();
  co_await pace_read();
  if (failed_) co_return Err(ConnectionError::io("stopped"));
  const auto read_started = std::chrono::steady_clock::now();
  std::size_t n = 0;
  if (paced) {
    // What came during the pause is taken at once, without a wait that no wakeup ends.
    auto waiting = read_waiting_bytes();
    if (!waiting) co_return Err(std::move(waiting.error()));
    n = *waiting;
  }
  if (n == 0) {
    auto [ec, read] = co_await socket_.async_read_some(asio::buffer(raw_), use_tuple);
    if (failed_) co_return Err(ConnectionError::io("stopped"));
    if (ec) co_return Err(io_error(ec));
    n = read;
  }
  note_read(read_started, n);
  last_received_ = clock_.now();
  tls_->feed({raw_.data(), n});
  const auto before = in_end_;
  auto state = tls_->read(in_, in_end_);
  if (state != TlsEngine::ReadState::more_input) {
    auto error = state == TlsEngine::ReadState::failed
                     ? ConnectionError::tls(tls_->error_text())
                     : ConnectionError::io("connection closed by the broker");
    // What came before the end (a refusing CONNACK, say) is still read first.
    if (in_end_ == before) co_return Err(std::move(error));
    end_of_input_ = std::move(error);
  }
  // Answers of the protocol itself (a key update) go out with the next write.
  if (tls_->has_output()) flush();
  co_return Result<void, ConnectionError>{};
}

asio::awaitable<void> Connection::pace_read() {
  if (!next_read_at_) co_return;
  const auto until = *std::exchange(next_read_at_, std::nullopt);
  if (until <= std::chrono::steady_clock::now()) co_return;
  pacing_timer_.expires_at(until);
  // Ended early by the connection's stop; the read after it then finds the socket closed.
  (void)co_await pacing_timer_.async_wait(use_tuple);
}

void Connection::note_read(std::chrono::steady_clock::time_point read_started, std::size_t bytes) {
  const auto pacing =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_->read_pacing);
  next_read_at_ =
      next_paced_read(read_started, std::chrono::steady_clock::now(), bytes, raw_.size(), pacing);
  if (next_read_at_) hold_wakeups(true);
}

// While a read is paced, each message that arrives would still wake the loop's thread
// (the reactor watches the socket throughout), only to find that nobody reads yet: at a
// few thousand messages a second that is most of what the stream costs. A raised
// low-water mark keeps the kernel from signalling arrivals below it; a paced read takes
// what came meanwhile straight off the socket after lowering the mark again.
void Connection::hold_wakeups(bool held) {
  // Far more than a pause gathers at the rates pacing is for, and small enough that the
  // kernel leaves the receive buffer and window as they are.
  constexpr int k_held_low_water = 16 * 1024;
  if (held == wakeups_held_ || !socket_.is_open()) return;
  const int mark = held ? k_held_low_water : 1;
  if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0) {
    wakeups_held_ = held;
  }
}

// The bytes already waiting on the socket, without blocking: 0 when there are none.
// The mark is lowered first, so that anything arriving after this read wakes the wait
// that follows it.
Result<std::size_t, ConnectionError> Connection::read_waiting_bytes() {
  hold_wakeups(false);
  for (;;) {
    const ssize_t got = ::recv(socket_.native_handle(), raw_.data(), raw_.size(), MSG_DONTWAIT);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) return Err(io_error(asio::error::eof));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return Err(io_error(boost::system::error_code(errno, boost::system::system_category())));
  }
}

asio::awaitable<Result<Packet, ConnectionError>> Connection::read_first_packet() {
  for (;;) {
    auto decoded =
        decode_packet(std::span<const std::uint8_t>(in_.data() + in_start_, in_end_ - in_start_),
                      options_->max_incoming_packet_size);
    if (!decoded) {
      co_return Err(ConnectionError::protocol(StateErrorKind::deserialization, decoded.error()));
    }
    if (*decoded) {
      in_start_ += (*decoded)->size;
      co_return std::move((*decoded)->packet);
    }
    if (auto got = co_await receive(); !got) co_return Err(std::move(got).error());
  }
}

asio::awaitable<void> Connection::connect_deadline() {
  try {
    co_await clock_.sleep_for(options_->connect_timeout);
  } catch (const boost::system::system_error&) {
    co_return;  // established in time, or stopped
  }
  if (failed_ || established_) co_return;
  timed_out_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

asio::awaitable<Result<void, ConnectionError>> Connection::establish() {
  deadline_task_ =
      loop_->tasks.spawn(strand_, [self = shared_from_this()] { return self->connect_deadline(); });

  if (auto dialled = co_await dial(); !dialled) co_return dialled;

  Connect connect;
  connect.client_id = options_->client_id;
  connect.keep_alive_seconds =
      static_cast<std::uint16_t>(std::min<std::int64_t>(options_->keep_alive.count(), 65535));
  connect.clean_session = options_->clean_session;
  connect.user_name = options_->user_name;
  connect.password = options_->password;
  std::string plain;
  plain.reserve(encoded_size(connect));
  encode(connect, plain);
  bool encrypted = tls_->write(plain);
  // The password went out in that buffer, and the packet holds a copy of it.
  crypto::secure_wipe(plain.data(), plain.capacity());
  if (connect.password) crypto::secure_wipe(connect.password->data(), connect.password->capacity());
  if (!encrypted) co_return Err(ConnectionError::tls(tls_->error_text()));
  std::string wire;
  tls_->take_output(wire);
  if (auto sent = co_await write_all(wire); !sent) co_return sent;
  last_sent_ = clock_.now();

  auto first = co_await read_first_packet();
  if (!first) co_return Err(std::move(first).error());
  auto* connack = std::get_if<ConnAck>(&*first);
  if (connack == nullptr) co_return Err(ConnectionError::not_connack(packet_name(*first)));
  // A refused CONNACK is reported only as the error, never as an incoming packet.
  if (connack->code != 0) co_return Err(ConnectionError::refused(connack->code));
  established_ = true;
  cancel_task(deadline_task_);
  auto now = clock_.now();
  last_received_ = now;
  events_->push(LoopItem{Event{*first, now, std::nullopt}});
  events_->deliver();
  co_return Result<void, ConnectionError>{};
}

asio::awaitable<void> Connection::run() {
  auto established = co_await establish();
  if (!established) {
    // Once the socket stood, a failure before CONNACK says which side ended TLS.
    auto error = std::move(established).error();
    fail(tls_ ? before_connack(std::move(error)) : std::move(error));
    co_return;
  }
  if (failed_) co_return;
  keep_alive_task_ =
      loop_->tasks.spawn(strand_, [self = shared_from_this()] { return self->keep_alive(); });
  loop_->wake_pump();
  flush();
  co_await reader();
}

bool Connection::take_packets() {
  for (;;) {
    if (skipping_ && !skip_oversized()) return true;
    auto incoming =
        decode_incoming(std::span<const std::uint8_t>(in_.data() + in_start_, in_end_ - in_start_),
                        options_->max_incoming_packet_size);
    if (!incoming) {
      fail(ConnectionError::protocol(StateErrorKind::deserialization, incoming.error()));
      return false;
    }
    if (!*incoming) return true;
    // A PUBLISH over the limit is read past: dropping the connection would only bring it
    // again (retained, or resent unacknowledged) on the next one.
    if (auto* head = std::get_if<OversizedPublishHead>(&**incoming)) {
      skip_left_ = head->packet_size;
      skipping_ = std::move(*head);
      continue;
    }
    auto& decoded = std::get<Decoded>(**incoming);
    in_start_ += decoded.size;
    auto now = clock_.now();
    auto round_trip = on_incoming(decoded.packet, now);
    if (!round_trip) {
      fail(std::move(round_trip).error());
      return false;
    }
    auto bytes = payload_bytes(decoded.packet);
    events_->push(LoopItem{Event{std::move(decoded.packet), now, *round_trip}}, bytes);
  }
}

bool Connection::skip_oversized() {
  const std::size_t dropped = std::min(skip_left_, in_end_ - in_start_);
  in_start_ += dropped;
  skip_left_ -= dropped;
  if (skip_left_ > 0) return false;
  OversizedPublishHead head = std::move(*skipping_);
  skipping_.reset();
  if (head.qos == QoS::at_least_once) {
    control_.push_back(PubAck{head.packet_id});
  } else if (head.qos == QoS::exactly_once) {
    control_.push_back(PubRec{head.packet_id});
  }
  events_->push(LoopItem{Event{OversizedPublish{std::move(head.topic), head.qos, head.retain,
                                                head.packet_id, head.packet_size - head.head_size},
                               clock_.now(), std::nullopt}});
  return true;
}

asio::awaitable<void> Connection::reader() {
  for (;;) {
    if (!take_packets()) co_return;
    // One hand-over and one write for everything this read brought.
    events_->deliver();
    flush();
    if (events_->full()) {
      waiting_for_room_ = true;
      co_await events_->until_room();
      waiting_for_room_ = false;
      if (failed_) co_return;
      // The broker was not heard while nobody polled; its silence and its answer to a
      // ping count from now.
      last_received_ = clock_.now();
      if (ping_sent_at_) ping_sent_at_ = last_received_;
    }
    auto got = co_await receive();
    if (failed_ || closing_) co_return;
    if (!got) {
      fail(std::move(got).error());
      co_return;
    }
  }
}

Result<std::optional<Duration>, ConnectionError> Connection::on_incoming(const Packet& packet,
                                                                         TimePoint now) {
  using R = Result<std::optional<Duration>, ConnectionError>;
  auto unsolicited = [](std::string_view name, std::uint16_t id) {
    return R(
        Err(ConnectionError::protocol(StateErrorKind::unsolicited_ack,
                                      fmt::format("unsolicited {} for packet id {}", name, id))));
  };
  switch (packet.index()) {
    case 2: {  // PUBLISH
      const auto& p = std::get<Publish>(packet);
      if (p.qos == QoS::at_least_once) {
        control_.push_back(PubAck{p.packet_id});
      } else if (p.qos == QoS::exactly_once) {
        control_.push_back(PubRec{p.packet_id});
      }
      return std::optional<Duration>{};
    }
    case 3: {  // PUBACK
      auto id = std::get<PubAck>(packet).packet_id;
      auto it = inflight_.find(id);
      if (it == inflight_.end() || it->second.released) return unsolicited("PUBACK", id);
      if (it->second.qos == QoS::exactly_once) {
        // Some brokers grant QoS 2 as QoS 1 and answer a QoS 2 publish with PUBACK
        // (MQTT 3.1.1 wants PUBREC): the message was delivered at least once, and ending
        // the connection for it would only cost a reconnect per write.
        if (!std::exchange(warned_qos2_puback_, true)) {
          log::warn(log::target::mqtt,
                    "MQTT broker {} answered a QoS 2 publish with PUBACK (packet id {}) "
                    "instead of PUBREC; taking it as delivered at QoS 1",
                    options_->host, id);
        }
      }
      auto rtt = now - it->second.sent_at;
      inflight_.erase(it);
      loop_->wake_pump();
      return std::optional<Duration>{rtt};
    }
    case 4: {  // PUBREC
      auto id = std::get<PubRec>(packet).packet_id;
      auto it = inflight_.find(id);
      if (it == inflight_.end() || it->second.qos != QoS::exactly_once || it->second.released) {
        return unsolicited("PUBREC", id);
      }
      it->second.released = true;
      control_.push_back(PubRel{id});
      return std::optional<Duration>{now - it->second.sent_at};
    }
    case 5: {  // PUBREL: the broker releases a QoS 2 publish it sent us
      control_.push_back(PubComp{std::get<PubRel>(packet).packet_id});
      return std::optional<Duration>{};
    }
    case 6: {  // PUBCOMP
      auto id = std::get<PubComp>(packet).packet_id;
      auto it = inflight_.find(id);
      if (it == inflight_.end() || !it->second.released) return unsolicited("PUBCOMP", id);
      auto rtt = now - it->second.sent_at;
      inflight_.erase(it);
      loop_->wake_pump();
      return std::optional<Duration>{rtt};
    }
    case 8:     // SUBACK
    case 10: {  // UNSUBACK
      bool subscribe = packet.index() == 8;
      auto id = packet_id_of(packet);
      auto it = pending_acks_.find(id);
      if (it == pending_acks_.end() || it->second.subscribe != subscribe) {
        return unsolicited(subscribe ? "SUBACK" : "UNSUBACK", id);
      }
      auto rtt = now - it->second.sent_at;
      pending_acks_.erase(it);
      return std::optional<Duration>{rtt};
    }
    case 12: {  // PINGRESP
      std::optional<Duration> rtt;
      if (ping_sent_at_) rtt = now - *ping_sent_at_;
      ping_queued_ = false;
      ping_sent_at_.reset();
      return rtt;
    }
    default:
      return R(Err(ConnectionError::protocol(
          StateErrorKind::wrong_packet,
          fmt::format("unexpected {} from the broker", packet_name(packet)))));
  }
}

std::uint16_t Connection::next_packet_id() {
  for (;;) {
    last_packet_id_ =
        static_cast<std::uint16_t>(last_packet_id_ == 65535 ? 1 : last_packet_id_ + 1);
    if (!inflight_.contains(last_packet_id_) && !pending_acks_.contains(last_packet_id_)) {
      return last_packet_id_;
    }
  }
}

// Requests may carry secrets (the authentication agent's carry passwords, codes and
// tokens): once encoded, neither a publish's payload nor the plaintext of the write
// stays in memory handed back to the allocator.
namespace {
void wipe_payload(Packet& packet) {
  if (auto* publish = std::get_if<Publish>(&packet))
    crypto::secure_wipe(publish->payload.data(), publish->payload.size());
}
}  // namespace

Packet Connection::request_packet(Request request, TimePoint now) {
  return std::visit(
      [&](auto& r) -> Packet {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, PublishRequest>) {
          Publish p{std::move(r.topic), std::move(r.payload), r.qos, r.retain, r.dup, 0};
          if (p.qos != QoS::at_most_once) {
            p.packet_id = next_packet_id();
            // A QoS 1 publish keeps its payload until its PUBACK, to go out again should
            // the connection end first; a QoS 2 one only what names it.
            PublishRequest kept{p.topic, p.qos == QoS::at_least_once ? p.payload : std::string(),
                                p.qos, p.retain, std::move(r.origin)};
            inflight_[p.packet_id] =
                InflightPublish{p.qos, false, now, sent_publishes_++, std::move(kept)};
          }
          return Packet{std::move(p)};
        } else if constexpr (std::is_same_v<T, SubscribeRequest>) {
          auto id = next_packet_id();
          pending_acks_[id] = PendingAck{true, now};
          return Packet{Subscribe{id, std::move(r.filters)}};
        } else if constexpr (std::is_same_v<T, UnsubscribeRequest>) {
          auto id = next_packet_id();
          pending_acks_[id] = PendingAck{false, now};
          return Packet{Unsubscribe{id, std::move(r.topics)}};
        } else {
          disconnect_notice_ = std::move(r.notice);
          return Packet{Disconnect{}};
        }
      },
      request);
}

void Connection::flush() {
  if (writing_ || failed_ || !established_) return;
  auto now = clock_.now();
  plain_out_.clear();
  in_write_.clear();
  auto add = [&](const Packet& p) {
    encode_wiping(p, plain_out_);
    if (auto kind = outgoing_kind(p)) in_write_.push_back(OutgoingNotice{*kind, packet_id_of(p)});
    if (std::holds_alternative<PingReq>(p)) ping_sent_at_ = now;
  };
  while (!control_.empty() && plain_out_.size() < max_write_batch) {
    add(control_.front());
    control_.pop_front();
  }
  bool took_requests = false;
  while (!pending_requests_.empty() && plain_out_.size() < max_write_batch &&
         !disconnect_in_write_) {
    if (is_acked_publish(pending_requests_.front())) --pending_acked_publishes_;
    auto packet = request_packet(std::move(pending_requests_.front()), now);
    pending_requests_.pop_front();
    add(packet);
    wipe_payload(packet);
    took_requests = true;
    if (std::holds_alternative<Disconnect>(packet)) disconnect_in_write_ = true;
  }

  if (took_requests) loop_->wake_pump();
  const bool encrypted = tls_->write(plain_out_);
  crypto::secure_wipe(plain_out_.data(), plain_out_.capacity());
  if (!encrypted) {
    fail(ConnectionError::tls(tls_->error_text()));
    return;
  }
  if (disconnect_in_write_ && !closing_) {
    // Our close_notify rides in the same write; from here the broker may end the
    // connection at any moment, and that is the close, not a failure.
    closing_ = true;
    tls_->close();
  }
  wire_out_.clear();
  tls_->take_output(wire_out_);
  if (wire_out_.empty()) return;
  writing_ = true;
  writing_since_ = now;
  asio::async_write(socket_, asio::buffer(wire_out_),
                    asio::bind_executor(strand_, [self = shared_from_this()](
                                                     boost::system::error_code ec, std::size_t) {
                      self->on_written(ec);
                    }));
}

void Connection::on_written(const boost::system::error_code& ec) {
  writing_ = false;
  writing_since_.reset();
  if (failed_) return;
  if (ec) {
    fail(io_error(ec));
    return;
  }
  auto written = clock_.now();
  last_sent_ = written;
  for (const auto& notice : in_write_)
    events_->push(LoopItem{Event{notice, written, std::nullopt}});
  in_write_.clear();
  events_->deliver();
  if (disconnect_in_write_) {
    if (auto notice = std::exchange(disconnect_notice_, nullptr)) notice->outcome->closed = true;
    fail(ConnectionError::closed_after_disconnect());
    return;
  }
  flush();
}

asio::awaitable<void> Connection::keep_alive() {
  using namespace std::chrono_literals;
  const auto ka = std::chrono::duration_cast<Duration>(options_->keep_alive);
  // The broker is heard within 1.5 keep-alives: silence that long ends the connection,
  // and so does a PINGREQ still unanswered half a keep-alive after it went out (the
  // ping goes out after one idle keep-alive), whatever other bytes arrive meanwhile.
  const auto silence_limit = ka + ka / 2;
  const auto answer_limit = ka / 2;
  const Duration tick = ka.count() > 0 ? std::clamp<Duration>(ka / 10, 50ms, 1s) : Duration(1s);
  auto next = clock_.now();
  for (;;) {
    next += tick;
    try {
      co_await clock_.sleep_until(next);
    } catch (const boost::system::system_error&) {
      co_return;  // stopped
    }
    if (failed_) co_return;
    auto now = clock_.now();
    if (writing_since_ && now - *writing_since_ > options_->write_timeout) {
      fail(ConnectionError::flush_timeout());
      co_return;
    }
    // While the caller has not taken what was read, unread data may hold the answer.
    if (ka.count() == 0 || waiting_for_room_) continue;
    if ((ping_sent_at_ && now - *ping_sent_at_ >= answer_limit) ||
        now - last_received_ >= silence_limit) {
      fail(ConnectionError::network_timeout());
      co_return;
    }
    if (!ping_queued_ && (now - last_sent_ >= ka || now - last_received_ >= ka)) {
      ping_queued_ = true;
      control_.push_back(PingReq{});
      flush();
    }
  }
}

}  // namespace corvane::mqtt::detail
