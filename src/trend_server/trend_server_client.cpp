/*
 * Turns a unit's base URL and bearer token into a client that is ready to send. The token is
 * checked first, and a bad one ends the build before an engine exists; the header line, the
 * time-outs and the CA then become the options of a new HttpEngine. Limits and clock bypass the
 * engine and travel in the client for the requests to use.
 */
#include "trend_server/trend_server_client.hpp"

#include "groups/secured_items_file.hpp"
#include "records/text_trim.hpp"

namespace corvane::trend_server {

namespace {

// The header library's words for a value it cannot carry.
constexpr std::string_view k_invalid_header_reason = "failed to parse header value";

// Takes an unsigned byte because, where char is signed, the bytes of a non-ASCII character are
// negative and would count as below 32.
bool is_header_control_byte(unsigned char byte) {
  return (byte < 32 && byte != '\t') || byte == 127;
}

}  // namespace

const std::optional<std::string>& installation_trend_server_ca() {
  // A function-local static is initialised once even when several threads call first, and "no CA"
  // is remembered like a found one.
  static const std::optional<std::string> ca = []() -> std::optional<std::string> {
    const auto& items = groups::installation_secured_items();
    if (!items || !*items) return std::nullopt;
    auto item = (*items)->open(groups::SecuredItemKind::trend_server_ca_certificate);
    if (!item || item->text().empty()) return std::nullopt;  // every error counts as no CA
    return std::string(item->text());
  }();
  return ca;
}

TrendClientSettings default_trend_client_settings() {
  TrendClientSettings settings;
  settings.ca_pem = installation_trend_server_ca();
  return settings;
}

Result<std::optional<std::string>> bearer_header_value(std::string_view token) {
  const auto trimmed = records::trim_white_space(token);
  // A blank token is no error: the client then sends no Authorization header.
  if (trimmed.empty()) return std::optional<std::string>();
  std::string value = "Bearer " + std::string(trimmed);
  for (const char c : value) {
    if (is_header_control_byte(static_cast<unsigned char>(c))) {
      return Err("Invalid bearer token header: " + std::string(k_invalid_header_reason));
    }
  }
  return std::optional<std::string>(std::move(value));
}

Result<TrendServerClient> build_trend_https_client(std::string_view base_url,
                                                   std::string_view bearer_token,
                                                   const TrendClientSettings& settings) {
  auto header = bearer_header_value(bearer_token);
  if (!header) return Err(header.error());
  HttpEngineOptions options;
  if (*header) options.default_headers.push_back("Authorization: " + **header);
  options.timeouts = settings.timeouts;
  // An empty text adds nothing, since HttpEngine::create parses only a non-empty one.
  if (settings.ca_pem) options.extra_ca_pem = *settings.ca_pem;
  auto engine = HttpEngine::create(std::move(options));
  if (!engine) return Err(engine.error());
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return TrendServerClient{std::string(base_url), std::move(*engine), settings.limits,
                           settings.clock};
}

Result<TrendServerClient> build_trend_https_client(std::string_view base_url,
                                                   std::string_view bearer_token) {
  return build_trend_https_client(base_url, bearer_token, default_trend_client_settings());
}

}  // namespace corvane::trend_server
