#pragma once
// The connection supervision area: the supervisor's health monitor and cache clean-up,
// the network monitor with its reconnects and sweeps, the USB-attached unit's monitor,
// unit discovery and the MQTT health diagnostics, with their commands.

#include <atomic>
#include <memory>
#include <string>

#include "core/task_group.hpp"
#include "host/area_context.hpp"
#include "host/command_registry.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "supervise/discovery.hpp"
#include "supervise/mqtt_health.hpp"
#include "supervise/network_monitor.hpp"
#include "supervise/network_reconnect.hpp"

namespace corvane::supervise {

// The area's shared state, managed by type.
struct Supervision {
  Supervision(std::shared_ptr<sessions::MqttSessions> s, host::Events& events,
              boost::asio::any_io_executor executor)
      : sessions(std::move(s)), reconnect(sessions->clock(), executor), discovery(events) {}

  std::shared_ptr<sessions::MqttSessions> sessions;
  NetworkAvailableFlag network;
  NetworkReconnect reconnect;
  DeviceDiscovery discovery;
  std::atomic<bool> otg_online{false};
  std::string otg_address;
  DeviceLookup lookup;
  // The background tasks; the group's token is their shutdown signal.
  TaskGroup tasks;
  // The connects and watchers a sweep starts.
  TaskGroup sweep_tasks;
  // Where the network monitor reads the system; tests put their own in.
  std::function<NetworkSource()> network_source;
};

// Needs the sessions area registered first.
void register_supervise_area(host::AreaContext& context, host::CommandRegistry& registry);

}  // namespace corvane::supervise
