#pragma once
// The network sweep: one pass over the brokers of all saved units after a network
// change. With All every broker's session is torn down and started anew; with
// StaleOnly only brokers that look unhealthy are touched (no runtime, no progress for
// more than 30 s), and a healthy broker with some device shown disconnected only gets
// that device connected again. A restart is one broker's restart-pending flag from its
// teardown (each step awaited) until its new connect has ended, so the stall detector
// and a later sweep leave the broker alone meanwhile. New connections start in the
// background and are checked 20 s later.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/task_group.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "supervise/network_reconnect.hpp"

namespace corvane::supervise {

boost::asio::awaitable<void> network_monitor_sweep(std::shared_ptr<sessions::MqttSessions> sessions,
                                                   ReconnectScope scope, TaskGroup& background);

}  // namespace corvane::supervise
