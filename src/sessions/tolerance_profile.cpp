/*
 * Picks the session timings from two atomics, the chosen profile and the end of the degraded
 * window in epoch milliseconds. Each is changed without touching the other, so a window opened
 * under "lan" still counts if "auto" is chosen before it ends.
 */
#include "sessions/tolerance_profile.hpp"

#include <limits>

#include <unicode/unistr.h>

#include "host/value.hpp"

namespace corvane::sessions {
namespace {

// Positional, in field order: k_slow means 5 failed pings, 12 s silence, 45 s disconnect, 12 s
// connect timeout, 12 s boot validation.
constexpr ToleranceTimings k_lan{5, 8, 12, 5, 5};
constexpr ToleranceTimings k_wan{3, 5, 15, 8, 8};
constexpr ToleranceTimings k_slow{5, 12, 45, 12, 12};

std::string unicode_lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower();
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

std::string_view profile_name(NetworkToleranceProfile profile) {
  switch (profile) {
    case NetworkToleranceProfile::lan: return "lan";
    case NetworkToleranceProfile::wan: return "wan";
    case NetworkToleranceProfile::slow: return "slow";
    case NetworkToleranceProfile::auto_select: break;
  }
  return "auto";
}

std::uint64_t NetworkTolerance::now_millis() const {
  const std::int64_t millis = clock_.epoch_millis();
  // A clock before the epoch reads as 0; a plain cast would wrap to a huge time.
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

bool NetworkTolerance::auto_degraded() const { return now_millis() < degraded_until_.load(); }

ToleranceTimings profile_timings(NetworkToleranceProfile profile) {
  switch (profile) {
    case NetworkToleranceProfile::wan: return k_wan;
    case NetworkToleranceProfile::slow: return k_slow;
    case NetworkToleranceProfile::lan:
    // The degraded case of "auto" is settled in tolerance_timings before it gets here.
    case NetworkToleranceProfile::auto_select: break;
  }
  return k_lan;
}

ToleranceTimings NetworkTolerance::tolerance_timings() const {
  const NetworkToleranceProfile profile = profile_.load();
  if (profile == NetworkToleranceProfile::auto_select && auto_degraded()) return k_wan;
  return profile_timings(profile);
}

void NetworkTolerance::extend_degraded_window(std::uint64_t seconds) {
  constexpr auto k_max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t now = now_millis();
  // Both steps stop at the maximum instead of wrapping to an early end. At 1,000,000 ms, 120 s
  // gives 1,120,000.
  const std::uint64_t span = seconds > k_max / 1000 ? k_max : seconds * 1000;
  const std::uint64_t target = now > k_max - span ? k_max : now + span;
  std::uint64_t current = degraded_until_.load();
  // A failed exchange reloads `current`, so the loop retries until this end is stored or another
  // thread's end is at least as late.
  while (current < target && !degraded_until_.compare_exchange_weak(current, target)) {
  }
}

std::string NetworkTolerance::network_tolerance_profile_json() const {
  const ToleranceTimings t = tolerance_timings();
  host::Value answer = host::Value::object();
  // Tells of the window under any profile: with "slow" it can be true while the timings stay those
  // of k_slow.
  answer["autoDegraded"] = auto_degraded();
  answer["bootValidationSeconds"] = t.boot_validation_seconds;
  answer["connectTimeoutSeconds"] = t.connect_timeout_seconds;
  answer["disconnectSeconds"] = t.disconnect_seconds;
  answer["pingFailures"] = t.ping_failures;
  answer["profile"] = std::string(profile_name(profile_.load()));
  answer["silenceSeconds"] = t.silence_seconds;
  return answer.dump();
}

Result<std::string> NetworkTolerance::parse_network_tolerance_profile(std::string_view name) {
  const std::string lower = unicode_lower(name);
  NetworkToleranceProfile chosen;
  if (lower == "auto") {
    chosen = NetworkToleranceProfile::auto_select;
  } else if (lower == "lan") {
    chosen = NetworkToleranceProfile::lan;
  } else if (lower == "wan") {
    chosen = NetworkToleranceProfile::wan;
  } else if (lower == "slow" || lower == "slow_vpn" || lower == "slow-vpn") {
    chosen = NetworkToleranceProfile::slow;
  } else {
    // Returns before the store, so an unknown name leaves the profile as it was.
    return Err(std::string("Expected profile: auto, lan, wan, or slow"));
  }
  profile_.store(chosen);
  return std::string(profile_name(chosen));
}

}  // namespace corvane::sessions
