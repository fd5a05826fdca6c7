#pragma once
// Entries of two list answers: the pop-out registrations and the units moved into the OTG
// group. Only written, each list as one compact array.

#include <string>
#include <vector>

#include "records/record.hpp"

namespace corvane::records {

struct PopupRegistration {
  std::string owner;  // the pop-out window's label
  std::string device_id;
  std::vector<std::string> topics;
  bool operator==(const PopupRegistration&) const = default;
};

struct MigratedOtgDevice {
  std::string device_name;
  std::string former_group_name;
  std::string device_id;
  bool operator==(const MigratedOtgDevice&) const = default;
};

inline auto describe_record(std::type_identity<PopupRegistration>) {
  using T = PopupRegistration;
  return record<T>("PopupRegistration", field("owner", &T::owner),
                   field("device_id", &T::device_id), field("topics", &T::topics));
}

inline auto describe_record(std::type_identity<MigratedOtgDevice>) {
  using T = MigratedOtgDevice;
  return record<T>("MigratedOtgDevice", field("device_name", &T::device_name),
                   field("former_group_name", &T::former_group_name),
                   field("device_id", &T::device_id));
}

}  // namespace corvane::records
