#include "sessions/device_connections.hpp"

namespace corvane::sessions {

std::shared_ptr<DeviceConnections> DeviceConnections::create() {
  return std::make_shared<DeviceConnections>();
}

}  // namespace corvane::sessions
