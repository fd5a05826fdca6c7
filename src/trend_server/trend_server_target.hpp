#pragma once
// Which trend server a unit's requests go to, and the development bearer used where the
// unit's own sign-in does not apply. Read anew on every call:
//
//   base URL: TREND_LOCAL_SERVER_URL when set and not blank (used as set), else the
//   settings' trend-server URL; with neither, the loopback development server
//   (http://127.0.0.1:5174) when forced (TREND_FORCE_LOCALHOST "1", "true", "TRUE",
//   "True"; unset: the settings' flag), else "https://" + the unit's trimmed address.
//   token: TREND_LOCAL_DEV_TOKEN, else TREND_SERVER_DEV_TOKEN (each also when empty),
//   else the settings' development token, else "".
//
// A variable whose value is no valid UTF-8 counts as unset.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::trend_server {

inline constexpr std::string_view k_development_trend_server = "http://127.0.0.1:5174";

struct TrendServerTarget {
  std::string base_url;
  std::string dev_token;
};

// What the installation's settings say about the trend server.
struct TrendServerDefaults {
  std::optional<std::string> local_url;
  std::optional<std::string> dev_token;
  bool force_loopback = false;
};
TrendServerDefaults installation_trend_server_defaults();

using TrendEnvLookup = std::function<std::optional<std::string>(const char*)>;
TrendEnvLookup trend_process_environment();

// Error: "Selected device has no IP address" when the unit's own address is needed and
// blank.
Result<TrendServerTarget> trend_server_base_url(std::string_view ip_address,
                                                const TrendEnvLookup& env,
                                                const TrendServerDefaults& defaults);
Result<TrendServerTarget> trend_server_base_url(std::string_view ip_address);

}  // namespace corvane::trend_server
