#pragma once
// NetworkTolerance: how patient the unit sessions are with the network. One profile for
// the whole process, in memory only ("auto" at every start): "lan", "wan", "slow", or
// "auto", which uses the wan timings while its degraded window is open and the lan
// timings otherwise. The window opens (for 120 s) whenever a session meets trouble and
// only ever moves later. Timings are read anew at every use, so a change reaches every
// session at its next read. Any thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"

namespace corvane::sessions {

enum class NetworkToleranceProfile : std::uint8_t { auto_select = 0, lan = 1, wan = 2, slow = 3 };

struct ToleranceTimings {
  std::uint32_t ping_failures = 0;
  std::uint64_t silence_seconds = 0;
  std::uint64_t disconnect_seconds = 0;
  std::uint64_t connect_timeout_seconds = 0;
  std::uint64_t boot_validation_seconds = 0;
};

std::string_view profile_name(NetworkToleranceProfile profile);
// The timings of a profile; those of "auto" outside its degraded window (the lan row).
ToleranceTimings profile_timings(NetworkToleranceProfile profile);

class NetworkTolerance {
 public:
  // `clock` gives the wall clock of the degraded window; it must outlive this.
  explicit NetworkTolerance(Clock& clock) : clock_(clock) {}

  ToleranceTimings tolerance_timings() const;
  // Opens the degraded window until `seconds` from now, unless it already lasts longer.
  void extend_degraded_window(std::uint64_t seconds);
  bool auto_degraded() const;
  NetworkToleranceProfile profile() const { return profile_.load(); }

  // JSON text {"autoDegraded", "bootValidationSeconds", "connectTimeoutSeconds",
  // "disconnectSeconds", "pingFailures", "profile", "silenceSeconds"}.
  std::string network_tolerance_profile_json() const;
  // Sets the profile named (any case; "slow_vpn" and "slow-vpn" are "slow") and answers
  // the name in force. Error: "Expected profile: auto, lan, wan, or slow".
  Result<std::string> parse_network_tolerance_profile(std::string_view name);

 private:
  std::uint64_t now_millis() const;

  Clock& clock_;
  std::atomic<NetworkToleranceProfile> profile_{NetworkToleranceProfile::auto_select};
  std::atomic<std::uint64_t> degraded_until_{0};
};

}  // namespace corvane::sessions
