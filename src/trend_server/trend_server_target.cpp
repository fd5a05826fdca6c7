/*
 * Decides which base URL and developer token a trend-server client should use. Environment
 * variables come first, then the installation's defaults, and the device's IP address is used when
 * neither names a local server. The environment is passed in as a lookup function, so the choice
 * can be run against values other than the process's own.
 */
#include "trend_server/trend_server_target.hpp"

#include <cstdlib>

#include "platform/connection_settings.hpp"
#include "platform/utf8.hpp"
#include "records/text_trim.hpp"

namespace corvane::trend_server {

namespace {

// A value that is not valid UTF-8 counts as unset, so the next source is used instead of an error.
std::optional<std::string> unicode_variable(const TrendEnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || platform::utf8_error(*value)) return std::nullopt;
  return value;
}

}  // namespace

TrendServerDefaults installation_trend_server_defaults() {
  const auto& settings = platform::connection_settings();
  return {settings.trend_server_url, settings.trend_server_dev_token,
          settings.loopback_trend_server};
}

TrendEnvLookup trend_process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
    if (value == nullptr) return std::nullopt;
    // Copied at once, because the buffer getenv points to can change when the environment is
    // modified.
    return std::string(value);
  };
}

Result<TrendServerTarget> trend_server_base_url(std::string_view ip_address,
                                                const TrendEnvLookup& env,
                                                const TrendServerDefaults& defaults) {
  std::optional<std::string> local_url = unicode_variable(env, "TREND_LOCAL_SERVER_URL");
  // A blank variable counts as unset and lets the default through. Trimming serves this test
  // alone; the URL is kept with its white space.
  if (local_url && records::trim_white_space(*local_url).empty()) local_url.reset();
  if (!local_url && defaults.local_url && !records::trim_white_space(*defaults.local_url).empty()) {
    local_url = defaults.local_url;
  }
  bool force = defaults.force_loopback;
  // A readable flag replaces the default in both directions: "0", an empty value or "yes" turns
  // off a default of true.
  if (auto flag = unicode_variable(env, "TREND_FORCE_LOCALHOST")) {
    force = *flag == "1" || *flag == "true" || *flag == "TRUE" || *flag == "True";
  }
  TrendServerTarget target;
  if (local_url) {
    target.base_url = *local_url;
  } else if (force) {
    target.base_url = std::string(k_development_trend_server);
  } else {
    const auto ip = records::trim_white_space(ip_address);
    // Reached just when no local URL is set and loopback is not forced; otherwise an empty address
    // is accepted.
    if (ip.empty()) return Err(std::string("Selected device has no IP address"));
    target.base_url = "https://" + std::string(ip);
  }
  // Unlike the URL, a token is not tested for blanks, so a variable set to an empty string still
  // wins over the later sources.
  if (auto token = unicode_variable(env, "TREND_LOCAL_DEV_TOKEN")) {
    target.dev_token = *token;
  } else if (auto server_token = unicode_variable(env, "TREND_SERVER_DEV_TOKEN")) {
    target.dev_token = *server_token;
  } else if (defaults.dev_token) {
    target.dev_token = *defaults.dev_token;
  }
  return target;
}

Result<TrendServerTarget> trend_server_base_url(std::string_view ip_address) {
  return trend_server_base_url(ip_address, trend_process_environment(),
                               installation_trend_server_defaults());
}

}  // namespace corvane::trend_server
