#pragma once
// The unit attached over USB as the authentication area needs it: the address it is
// reached at, fixed for the run. The connection settings give it until the USB-unit
// monitor runs; the monitor then registers its own OtgUnit (managed state, by type)
// before the auth area, which takes whichever it finds.
#include <memory>
#include <string>

namespace corvane::platform {
struct ConnectionSettings;
}

namespace corvane::auth {

class OtgUnit {
 public:
  virtual ~OtgUnit() = default;
  virtual std::string otg_device_ip() const = 0;
};

// The address of the connection settings ("192.168.7.2" unless set).
std::shared_ptr<OtgUnit> otg_unit_from_settings(const platform::ConnectionSettings& settings);

}  // namespace corvane::auth
