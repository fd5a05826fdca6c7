#include "mqtt/connection.hpp"

#include <algorithm>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/crypto/secure_bytes.hpp"
#include "core/dial_guard.hpp"
#include "core/logging.hpp"

namespace corvane::mqtt::detail {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t initial_buffer = 64 * 1024;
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

}  // namespace

ClientHandles::~ClientHandles() {
  // Queued behind every earlier request, so the loop drains the queue first.
  queue->channel.try_send(asio::error::eof, Request{});
}

Connection::Connection(Strand strand, std::shared_ptr<const MqttOptions> options,
                       std::shared_ptr<EventChannel> events, std::shared_ptr<LoopShared> loop)
    : strand_(strand),
      options_(std::move(options)),
      events_(std::move(events)),
      loop_(std::move(loop)),
      stream_(strand_, *options_->tls),
      deadline_(strand_),
      writer_wake_(strand_, Clock::time_point::max()),
      tick_(strand_),
      in_(initial_buffer) {}

void Connection::start() {
  asio::co_spawn(
      strand_, [self = shared_from_this()] { return self->run(); }, asio::detached);
}

void Connection::stop() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->failed_) return;
    self->failed_ = true;
    self->close_socket();
  });
}

void Connection::close_socket() {
  boost::system::error_code ignored;
  stream_.lowest_layer().close(ignored);
  deadline_.cancel();
  tick_.cancel();
  wake(writer_wake_);
  // A request in hand goes out first on the next connection.
  while (!pending_requests_.empty()) {
    loop_->carry_over.push_front(std::move(pending_requests_.back()));
    pending_requests_.pop_back();
  }
}

bool Connection::can_take_request() const {
  // A few requests in hand let one write carry several of them.
  return established_ && !failed_ && pending_requests_.size() < max_pending_requests &&
         inflight_.size() + pending_requests_.size() < options_->max_inflight;
}

void Connection::take_request(Request request) {
  pending_requests_.push_back(std::move(request));
  wake(writer_wake_);
}

void Connection::end_of_requests() { fail(ConnectionError::requests_done()); }

asio::awaitable<void> request_pump(std::shared_ptr<LoopShared> loop) {
  for (;;) {
    auto connection = loop->current.lock();
    while (!loop->closed && !loop->carry_over.empty() && connection &&
           connection->can_take_request()) {
      connection->take_request(std::move(loop->carry_over.front()));
      loop->carry_over.pop_front();
    }
    if (loop->closed || loop->requests_done) co_return;
    if (!loop->carry_over.empty() || !connection || !connection->can_take_request()) {
      connection.reset();
      loop->pump_wake.expires_at(Clock::time_point::max());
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

void Connection::fail(ConnectionError error) {
  if (failed_) return;
  failed_ = true;
  close_socket();
  // Sent after every event already handed over: the error is the connection's last item.
  asio::co_spawn(
      strand_,
      [events = events_, error = std::move(error)]() mutable -> asio::awaitable<void> {
        co_await events->async_send(boost::system::error_code{}, LoopItem{std::move(error)},
                                    use_tuple);
      },
      asio::detached);
}

asio::awaitable<void> Connection::push(LoopItem item) {
  if (failed_) co_return;
  if (events_->try_send(boost::system::error_code{}, std::move(item))) co_return;
  reader_blocked_ = true;
  co_await events_->async_send(boost::system::error_code{}, std::move(item), use_tuple);
  reader_blocked_ = false;
  // The broker was not heard while nobody polled; silence counts from now.
  last_received_ = Clock::now();
}

ConnectionError Connection::error_from(const boost::system::error_code& ec, bool handshake) const {
  if (timed_out_) return ConnectionError::network_timeout();
  if (ec == asio::ssl::error::stream_truncated || ec == asio::error::eof) {
    return ConnectionError::io("connection closed by the broker");
  }
  if (ec.category() == asio::error::get_ssl_category() || handshake) {
    std::string detail = ec.message();
    if (handshake) {
      long verify = SSL_get_verify_result(const_cast<Stream&>(stream_).native_handle());
      if (verify != X509_V_OK) {
        detail = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
      }
    }
    return ConnectionError::tls(detail);
  }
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
    if (ec) co_return Err(error_from(ec, false));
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
  auto [ec, endpoint] = co_await asio::async_connect(stream_.next_layer(), allowed, use_tuple);
  if (ec) co_return Err(error_from(ec, false));
  stream_.next_layer().set_option(asio::ip::tcp::no_delay(true), ec);

  SSL* ssl = stream_.native_handle();
  if (parse_ec) SSL_set_tlsext_host_name(ssl, o.host.c_str());  // SNI for names only
  if (o.verify_server_name) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    int set = parse_ec ? X509_VERIFY_PARAM_set1_host(param, o.host.c_str(), o.host.size())
                       : X509_VERIFY_PARAM_set1_ip_asc(param, o.host.c_str());
    if (set != 1) co_return Err(ConnectionError::tls("cannot set the expected server name"));
  }
  auto [hs_ec] = co_await stream_.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (hs_ec) co_return Err(error_from(hs_ec, true));
  co_return Result<void, ConnectionError>{};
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
    if (in_end_ == in_.size()) in_.resize(in_.size() * 2);
    auto [ec, n] = co_await stream_.async_read_some(
        asio::buffer(in_.data() + in_end_, in_.size() - in_end_), use_tuple);
    if (ec) co_return Err(error_from(ec, false));
    in_end_ += n;
  }
}

asio::awaitable<Result<void, ConnectionError>> Connection::establish() {
  deadline_.expires_after(options_->connect_timeout);
  deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->failed_) return;
    self->timed_out_ = true;
    boost::system::error_code ignored;
    self->stream_.lowest_layer().close(ignored);
  });

  if (auto dialled = co_await dial(); !dialled) co_return dialled;

  Connect connect;
  connect.client_id = options_->client_id;
  connect.keep_alive_seconds =
      static_cast<std::uint16_t>(std::min<std::int64_t>(options_->keep_alive.count(), 65535));
  connect.clean_session = options_->clean_session;
  connect.user_name = options_->user_name;
  connect.password = options_->password;
  out_.clear();
  encode(connect, out_);
  auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(out_), use_tuple);
  // The password went out in that buffer.
  std::fill(out_.begin(), out_.end(), '\0');
  out_.clear();
  if (ec) co_return Err(error_from(ec, false));
  last_sent_ = Clock::now();

  auto first = co_await read_first_packet();
  deadline_.cancel();
  if (!first) co_return Err(std::move(first).error());
  auto* connack = std::get_if<ConnAck>(&*first);
  if (connack == nullptr) co_return Err(ConnectionError::not_connack(packet_name(*first)));
  // A refused CONNACK is reported only as the error, never as an incoming packet.
  if (connack->code != 0) co_return Err(ConnectionError::refused(connack->code));
  auto now = Clock::now();
  last_received_ = now;
  // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
  LoopItem accepted{Event{*first, now, std::nullopt}};
  co_await push(std::move(accepted));
  co_return Result<void, ConnectionError>{};
}

asio::awaitable<void> Connection::run() {
  auto established = co_await establish();
  if (!established) {
    fail(std::move(established).error());
    co_return;
  }
  if (failed_) co_return;
  auto self = shared_from_this();
  asio::co_spawn(
      strand_, [self] { return self->reader(); }, asio::detached);
  asio::co_spawn(
      strand_, [self] { return self->writer(); }, asio::detached);
  asio::co_spawn(
      strand_, [self] { return self->keep_alive(); }, asio::detached);
  established_ = true;
  loop_->wake_pump();
}

asio::awaitable<void> Connection::reader() {
  for (;;) {
    for (;;) {
      auto decoded =
          decode_packet(std::span<const std::uint8_t>(in_.data() + in_start_, in_end_ - in_start_),
                        options_->max_incoming_packet_size);
      if (!decoded) {
        fail(ConnectionError::protocol(StateErrorKind::deserialization, decoded.error()));
        co_return;
      }
      if (!*decoded) break;
      in_start_ += (*decoded)->size;
      auto now = Clock::now();
      auto round_trip = on_incoming((*decoded)->packet, now);
      if (!round_trip) {
        fail(std::move(round_trip).error());
        co_return;
      }
      LoopItem event{Event{std::move((*decoded)->packet), now, *round_trip}};
      co_await push(std::move(event));
      if (failed_) co_return;
    }
    if (in_start_ == in_end_) {
      in_start_ = in_end_ = 0;
    } else if (in_end_ == in_.size()) {
      if (in_start_ > 0) {
        std::copy(in_.begin() + static_cast<std::ptrdiff_t>(in_start_),
                  in_.begin() + static_cast<std::ptrdiff_t>(in_end_), in_.begin());
        in_end_ -= in_start_;
        in_start_ = 0;
      } else {
        in_.resize(in_.size() * 2);  // a packet larger than the buffer; the decoder caps it
      }
    }
    auto [ec, n] = co_await stream_.async_read_some(
        asio::buffer(in_.data() + in_end_, in_.size() - in_end_), use_tuple);
    if (failed_) co_return;
    if (ec) {
      fail(error_from(ec, false));
      co_return;
    }
    in_end_ += n;
    last_received_ = Clock::now();
  }
}

Result<std::optional<Clock::duration>, ConnectionError> Connection::on_incoming(
    const Packet& packet, Clock::time_point now) {
  using R = Result<std::optional<Clock::duration>, ConnectionError>;
  auto unsolicited = [](std::string_view name, std::uint16_t id) {
    return R(
        Err(ConnectionError::protocol(StateErrorKind::unsolicited_ack,
                                      fmt::format("unsolicited {} for packet id {}", name, id))));
  };
  auto wake_writer = [this] { wake(writer_wake_); };
  switch (packet.index()) {
    case 2: {  // PUBLISH
      const auto& p = std::get<Publish>(packet);
      if (p.qos == QoS::at_least_once) {
        control_.push_back(PubAck{p.packet_id});
        wake_writer();
      } else if (p.qos == QoS::exactly_once) {
        control_.push_back(PubRec{p.packet_id});
        wake_writer();
      }
      return std::optional<Clock::duration>{};
    }
    case 3: {  // PUBACK
      auto id = std::get<PubAck>(packet).packet_id;
      auto it = inflight_.find(id);
      if (it == inflight_.end() || it->second.qos != QoS::at_least_once) {
        return unsolicited("PUBACK", id);
      }
      auto rtt = now - it->second.sent_at;
      inflight_.erase(it);
      loop_->wake_pump();
      return std::optional<Clock::duration>{rtt};
    }
    case 4: {  // PUBREC
      auto id = std::get<PubRec>(packet).packet_id;
      auto it = inflight_.find(id);
      if (it == inflight_.end() || it->second.qos != QoS::exactly_once || it->second.released) {
        return unsolicited("PUBREC", id);
      }
      it->second.released = true;
      control_.push_back(PubRel{id});
      wake_writer();
      return std::optional<Clock::duration>{now - it->second.sent_at};
    }
    case 5: {  // PUBREL: the broker releases a QoS 2 publish it sent us
      control_.push_back(PubComp{std::get<PubRel>(packet).packet_id});
      wake_writer();
      return std::optional<Clock::duration>{};
    }
    case 6: {  // PUBCOMP
      auto id = std::get<PubComp>(packet).packet_id;
      auto it = inflight_.find(id);
      if (it == inflight_.end() || !it->second.released) return unsolicited("PUBCOMP", id);
      auto rtt = now - it->second.sent_at;
      inflight_.erase(it);
      loop_->wake_pump();
      return std::optional<Clock::duration>{rtt};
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
      return std::optional<Clock::duration>{rtt};
    }
    case 12: {  // PINGRESP
      std::optional<Clock::duration> rtt;
      if (ping_outstanding_ && ping_sent_at_) rtt = now - *ping_sent_at_;
      ping_outstanding_ = false;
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
// tokens): once written, neither the encoded bytes nor the publishes' payloads stay in
// buffers the connection keeps or hands back to the allocator.
namespace {
void wipe_written(std::vector<Packet>& batch, std::string& out) {
  for (auto& packet : batch) {
    if (auto* publish = std::get_if<Publish>(&packet))
      crypto::secure_wipe(publish->payload.data(), publish->payload.size());
  }
  crypto::secure_wipe(out.data(), out.capacity());
}
}  // namespace

Packet Connection::request_packet(Request request, Clock::time_point now) {
  return std::visit(
      [&](auto& r) -> Packet {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, PublishRequest>) {
          Publish p{std::move(r.topic), std::move(r.payload), r.qos, r.retain, false, 0};
          if (p.qos != QoS::at_most_once) {
            p.packet_id = next_packet_id();
            inflight_[p.packet_id] = InflightPublish{p.qos, false, now};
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
          return Packet{Disconnect{}};
        }
      },
      request);
}

asio::awaitable<void> Connection::writer() {
  std::vector<Packet> batch;
  for (;;) {
    if (failed_) co_return;
    if (control_.empty() && pending_requests_.empty()) {
      writer_wake_.expires_at(Clock::time_point::max());
      co_await writer_wake_.async_wait(use_tuple);
      continue;
    }
    auto now = Clock::now();
    batch.clear();
    out_.clear();
    while (!control_.empty() && out_.size() < max_write_batch) {
      batch.push_back(std::move(control_.front()));
      control_.pop_front();
      encode(batch.back(), out_);
    }
    bool took_requests = false;
    while (!pending_requests_.empty() && out_.size() < max_write_batch) {
      batch.push_back(request_packet(std::move(pending_requests_.front()), now));
      pending_requests_.pop_front();
      encode(batch.back(), out_);
      took_requests = true;
      if (std::holds_alternative<Disconnect>(batch.back())) break;
    }
    if (took_requests) loop_->wake_pump();
    bool disconnecting = false;
    for (const auto& p : batch) {
      if (std::holds_alternative<PingReq>(p)) ping_sent_at_ = now;
      if (std::holds_alternative<Disconnect>(p)) disconnecting = true;
    }
    writing_since_ = now;
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(out_), use_tuple);
    writing_since_.reset();
    wipe_written(batch, out_);
    if (failed_) co_return;
    if (ec) {
      fail(error_from(ec, false));
      co_return;
    }
    auto written = Clock::now();
    last_sent_ = written;
    for (const auto& p : batch) {
      if (auto kind = outgoing_kind(p)) {
        LoopItem notice{Event{OutgoingNotice{*kind, packet_id_of(p)}, written, std::nullopt}};
        co_await push(std::move(notice));
      }
    }
    if (disconnecting) {
      fail(ConnectionError::io("connection closed after DISCONNECT"));
      co_return;
    }
  }
}

asio::awaitable<void> Connection::keep_alive() {
  using namespace std::chrono_literals;
  const auto ka = std::chrono::duration_cast<Clock::duration>(options_->keep_alive);
  const auto silence_limit = ka + ka / 2;
  Clock::duration tick = ka.count() > 0 ? std::clamp<Clock::duration>(ka / 10, 50ms, 1s) : 1s;
  for (;;) {
    tick_.expires_after(tick);
    co_await tick_.async_wait(use_tuple);
    if (failed_) co_return;
    auto now = Clock::now();
    if (writing_since_ && now - *writing_since_ > options_->write_timeout) {
      fail(ConnectionError::flush_timeout());
      co_return;
    }
    if (ka.count() == 0 || reader_blocked_) continue;
    if (now - last_received_ >= silence_limit) {
      fail(ConnectionError::network_timeout());
      co_return;
    }
    if (!ping_outstanding_ && (now - last_sent_ >= ka || now - last_received_ >= ka)) {
      ping_outstanding_ = true;
      control_.push_back(PingReq{});
      wake(writer_wake_);
    }
  }
}

}  // namespace corvane::mqtt::detail
