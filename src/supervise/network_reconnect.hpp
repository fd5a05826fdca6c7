#pragma once
// NetworkReconnect: turns the bursts of reconnect requests of the network monitor and
// the window-focus check into at most one running network sweep at a time. A request
// while idle is accepted and its sweep starts 2 s later; a request during a run is
// folded into one follow-up run (500 ms after the run ends), whose scope is All unless
// every folded request asked for StaleOnly. One instance per process.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/task_group.hpp"

namespace corvane::supervise {

enum class ReconnectScope { all, stale_only };
std::string_view scope_name(ReconnectScope scope);  // "All", "StaleOnly"
// StaleOnly for "netdev:forced_sweep" and "window:focused", All for every other reason.
ReconnectScope scope_of_reason(std::string_view reason);

// One network sweep with the scope; the console binds it to the live connections.
using NetworkReconnectHandler = std::function<boost::asio::awaitable<void>(ReconnectScope)>;

class NetworkReconnect {
 public:
  static constexpr Clock::Duration k_start_delay = std::chrono::seconds(2);
  static constexpr Clock::Duration k_follow_up_pause = std::chrono::milliseconds(500);
  static constexpr Clock::Duration k_focus_interval = std::chrono::seconds(30);
  static constexpr Clock::Duration k_trigger_head_start = std::chrono::seconds(120);

  // `clock` must outlive this; runs go on `executor`.
  NetworkReconnect(Clock& clock, boost::asio::any_io_executor executor);
  ~NetworkReconnect();

  // The set-once handler slot: the first handler stays.
  void set_handler(NetworkReconnectHandler handler);
  std::optional<NetworkReconnectHandler> handler() const;

  // Decides the scope from the reason and accepts or queues; never waits for a sweep.
  void request_network_reconnect(const NetworkReconnectHandler& handler, std::string reason);
  void trigger_reconnect(const NetworkReconnectHandler& handler, std::string reason,
                         ReconnectScope scope);
  // The main window gained focus: a StaleOnly check, at most one per 30 s.
  void on_window_focused();
  // Time since the last accepted request (120 s head start before the first).
  Clock::Duration since_last_trigger();

  bool running() const;
  // Stops a run in progress (shutdown, tests).
  boost::asio::awaitable<void> stop() { return tasks_.stop(); }

 private:
  boost::asio::awaitable<void> run_network_reconnect(NetworkReconnectHandler handler,
                                                     std::string reason, ReconnectScope scope);
  Clock::TimePoint last_trigger_locked();

  Clock& clock_;
  boost::asio::any_io_executor executor_;
  mutable std::mutex state_mutex_;  // running, queued; then trigger_mutex_
  bool running_ = false;
  std::optional<ReconnectScope> queued_;
  std::mutex trigger_mutex_;
  std::optional<Clock::TimePoint> last_trigger_;
  std::mutex focus_mutex_;
  std::optional<Clock::TimePoint> last_focus_check_;
  mutable std::mutex handler_mutex_;
  std::optional<NetworkReconnectHandler> handler_;
  TaskGroup tasks_;
};

}  // namespace corvane::supervise
