/*
 * Supplies an OtgUnit that reads the address from the connection settings once, when it is made,
 * and answers from that copy from then on.
 */
#include "auth/otg_unit.hpp"

#include "platform/connection_settings.hpp"

namespace corvane::auth {

namespace {

class SettingsOtgUnit final : public OtgUnit {
 public:
  explicit SettingsOtgUnit(std::string ip) : ip_(std::move(ip)) {}
  std::string otg_device_ip() const override { return ip_; }

 private:
  std::string ip_;
};

}  // namespace

std::shared_ptr<OtgUnit> otg_unit_from_settings(const platform::ConnectionSettings& settings) {
  return std::make_shared<SettingsOtgUnit>(settings.otg_address());
}

}  // namespace corvane::auth
