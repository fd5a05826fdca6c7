#pragma once
// One WebSocket of one window of the loopback bridge, on the bridge's main loop: its read
// loop, paused while its page does not take its answers, and its bounded queue of outgoing
// messages, each with a deadline to go out (bridge_session.cpp), and the requests it
// answers (bridge_requests.cpp).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/bridge/bridge_http.hpp"
#include "app/bridge/bridge_server.hpp"
#include "app/bridge/page_backlog.hpp"
#include "app/event_emitter.hpp"
#include "app/ipc.hpp"

namespace corvane::app::bridge {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(BridgeServer& server, boost::beast::tcp_stream stream, std::string label)
      : server_(server),
        ws_(std::move(stream)),
        label_(std::move(label)),
        drain_timer_(server.main_),
        read_gate_(server.main_) {}

  const std::string& label() const { return label_; }
  std::shared_ptr<EventSink>& sink() { return sink_; }
  // Bytes serialised for this page on other threads and not yet queued: whoever makes
  // one adds its size before posting it to the main loop, which takes it off again.
  const std::shared_ptr<std::atomic<std::size_t>>& in_transit() const { return in_transit_; }

  void start(Request req);
  void send(std::string text);
  // A command's answer has come to the main loop.
  void answer(std::string text);
  // Sends what is queued, then closes.
  void close();

 private:
  static boost::asio::awaitable<void> serve(std::shared_ptr<Session> self, Request req);
  // A frame that is not a request still gets its answer, so no call waits for ever.
  void refuse(std::string_view frame, std::string reason);
  void handle(const std::string& text);
  // Events one page sends to the others (pop-out hand-over), checked against the
  // calling window's grants like every shell call.
  InvokeReply relay_page_event(const std::string& command, const nlohmann::json& args);
  // The window calls of a page: here every window is a page of its own, so a new window
  // is opened by the main page, and frame operations have nothing to do.
  InvokeReply window_call(const std::string& command, const nlohmann::json& args);
  void answer_dialog(const nlohmann::json& id, const nlohmann::json& kind,
                     const nlohmann::json& options);
  void write_next();
  void finish();
  // What waits for the page: the message being written, the queue, what is in transit,
  // and the calls not answered yet.
  PageBacklog backlog() const;
  std::size_t waiting_bytes() const;
  // Whether the read loop is to wait: too much waits for the page, or too many of its
  // calls have not answered yet.
  bool must_pause_reading() const;
  void resume_reading_if_room();
  // A page that does not take what is sent to it in time has stopped reading.
  // The generation tells a wait that expired just as its write completed from one that
  // still guards something.
  void arm_drain_timer(std::string reason);
  void disarm_drain_timer();
  // Drops the socket of a page that has stopped reading: what waits for it is freed,
  // and the read loop ends as for any closed socket.
  void drop(const std::string& reason);

  BridgeServer& server_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::string label_;
  std::shared_ptr<EventSink> sink_;
  std::deque<std::string> outbox_;  // waiting behind `in_flight_`
  std::string in_flight_;
  std::size_t queued_bytes_ = 0;  // in `outbox_`
  std::shared_ptr<std::atomic<std::size_t>> in_transit_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::size_t calls_in_flight_ = 0;  // invoked and not answered yet
  boost::asio::steady_timer drain_timer_;
  std::uint64_t drain_generation_ = 0;
  boost::asio::steady_timer read_gate_;  // the read loop waits on it while paused
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
  bool dropped_ = false;
  bool write_failed_ = false;
};

}  // namespace corvane::app::bridge
