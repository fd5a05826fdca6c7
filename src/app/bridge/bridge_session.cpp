/*
 * Runs one page's WebSocket as a read loop and a chain of writes that share the outbox, the byte
 * counts and a set of state flags. `serve` accepts the socket, then reads a frame at a time and
 * hands it on; `send` queues a text and `write_next` puts one message on the wire, each successful
 * write starting the next. Answers and finished writes cancel the read gate once there is room, so
 * that a paused loop looks again. None of this state has a lock, so calls have to come on the main
 * loop.
 */
#include "app/bridge/bridge_session.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/bridge/use_tuple.hpp"
#include "core/logging.hpp"

namespace corvane::app::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr std::size_t k_max_message = 64u * 1024 * 1024;  // CSV rows travel as arguments

}  // namespace

void Session::start(Request req) {
  // `serve` is static and takes the shared pointer by value, so the coroutine itself keeps the
  // session alive until the read loop has ended.
  asio::co_spawn(server_.main_, serve(shared_from_this(), std::move(req)), asio::detached);
}

void Session::send(std::string text) {
  if (!open_ || closing_ || dropped_ || write_failed_) return;
  queued_bytes_ += text.size();
  outbox_.push_back(std::move(text));
  write_next();
  // Checked after `write_next`, but the message just taken for writing still counts: with a limit
  // of 100, 60 bytes being written and 50 queued make 110 and drop the page.
  if (waiting_bytes() > server_.limits_.max_queued_bytes) {
    drop("more than " + std::to_string(server_.limits_.max_queued_bytes) +
         " bytes waiting for the page");
  }
}

void Session::answer(std::string text) {
  // The count is unsigned and must match a call counted before: one answer too many would wrap it
  // to a huge number and keep reading paused.
  --calls_in_flight_;
  send(std::move(text));
  resume_reading_if_room();
}

void Session::close() {
  if (!open_ || closing_) return;
  closing_ = true;
  // With a write under way, its completion comes back to `write_next`, which finishes once the
  // outbox is empty.
  if (!writing_) finish();
}

asio::awaitable<void> Session::serve(std::shared_ptr<Session> self, Request req) {
  self->ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  self->ws_.read_message_max(k_max_message);
  auto [accept_error] = co_await self->ws_.async_accept(req, k_use_tuple);
  if (accept_error) co_return;
  self->open_ = true;
  self->server_.on_session_open(self);
  beast::flat_buffer buffer;
  for (;;) {
    // A page that does not take its answers is given no more work meanwhile.
    while (self->must_pause_reading()) {
      // A timer set to the far end of time does not expire by itself: the wait ends by `cancel()`,
      // and the loop then tests the condition again.
      self->read_gate_.expires_at(asio::steady_timer::time_point::max());
      (void)co_await self->read_gate_.async_wait(k_use_tuple);
    }
    if (self->dropped_) break;
    auto [error, size] = co_await self->ws_.async_read(buffer, k_use_tuple);
    if (error) break;
    std::string text = beast::buffers_to_string(buffer.data());
    // The buffer is reused and a read appends to it, so without this the next frame would arrive
    // glued to this one.
    buffer.consume(buffer.size());
    if (self->ws_.got_text()) {
      self->handle(text);
    } else {
      self->refuse(text, "invalid request: requests are text frames");
    }
  }
  self->open_ = false;
  self->outbox_.clear();
  self->queued_bytes_ = 0;
  self->disarm_drain_timer();
  self->server_.on_session_closed(self.get());
}

void Session::write_next() {
  if (writing_ || dropped_) return;
  if (outbox_.empty()) {
    if (closing_) finish();
    return;
  }
  // The write refers to these bytes without copying them, so they stay in a member until it
  // completes; `writing_` keeps a second write from overlapping it.
  in_flight_ = std::move(outbox_.front());
  outbox_.pop_front();
  queued_bytes_ -= in_flight_.size();
  writing_ = true;
  arm_drain_timer("a message to the page did not go out in time");
  ws_.text(true);
  ws_.async_write(asio::buffer(in_flight_),
                  [self = shared_from_this()](beast::error_code error, std::size_t) {
                    self->writing_ = false;
                    self->in_flight_ = std::string();
                    self->disarm_drain_timer();
                    if (error) {
                      // The socket is broken: the read loop is to find out and end.
                      self->write_failed_ = true;
                      self->outbox_.clear();
                      self->queued_bytes_ = 0;
                      self->read_gate_.cancel();
                      return;
                    }
                    self->write_next();
                    self->resume_reading_if_room();
                  });
}

PageBacklog Session::backlog() const {
  return {in_flight_.size(), queued_bytes_, in_transit_->load(), calls_in_flight_};
}

std::size_t Session::waiting_bytes() const { return backlog().waiting_bytes(); }

bool Session::must_pause_reading() const {
  // A session that is ending must not pause, or the loop would sit at the gate and never reach the
  // read that tells it so.
  if (dropped_ || write_failed_ || !open_) return false;
  return reading_must_pause(backlog(), server_.limits_);
}

void Session::resume_reading_if_room() {
  if (!must_pause_reading()) read_gate_.cancel();
}

void Session::finish() {
  if (finished_ || dropped_) return;
  finished_ = true;
  arm_drain_timer("the page did not take the closing handshake in time");
  ws_.async_close(websocket::close_code::normal,
                  [self = shared_from_this()](beast::error_code) { self->disarm_drain_timer(); });
}

void Session::arm_drain_timer(std::string reason) {
  // A wait armed as generation 5 may have expired and be queued when the write completes;
  // disarming makes the generation 6, so the late handler finds 5 and does nothing.
  const auto generation = ++drain_generation_;
  drain_timer_.expires_after(server_.limits_.drain_limit);
  drain_timer_.async_wait(
      [self = shared_from_this(), reason = std::move(reason), generation](beast::error_code error) {
        if (!error && generation == self->drain_generation_) self->drop(reason);
      });
}

void Session::disarm_drain_timer() {
  ++drain_generation_;
  drain_timer_.cancel();
}

void Session::drop(const std::string& reason) {
  if (dropped_) return;
  dropped_ = true;
  log::warn(log::target::app, "[BRIDGE] closing the socket of window {}: {}", label_, reason);
  outbox_.clear();
  queued_bytes_ = 0;
  disarm_drain_timer();
  read_gate_.cancel();
  // Closed without a WebSocket handshake, which would itself wait on the page; a pending read or
  // write then ends with an error.
  beast::get_lowest_layer(ws_).close();
}

}  // namespace corvane::app::bridge
