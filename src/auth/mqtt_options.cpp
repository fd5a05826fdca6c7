/*
 * Turns the connection settings into a builder that makes fresh client options for each
 * connection. A call checks the broker login, loads and parses the certificate files and makes the
 * TLS context, and the first step that fails returns its error, so partly filled options never get
 * out.
 */
#include "auth/mqtt_options.hpp"

#include "mqtt/tls.hpp"

namespace corvane::auth {

MqttOptionsBuilder options_from_settings(const platform::ConnectionSettings& settings) {
  // The settings are captured by reference and read at each call, so they must outlive the builder
  // and each copy of it.
  return [&settings](const std::string& client_id, const std::string& host,
                     std::uint16_t port) -> Result<mqtt::MqttOptions> {
    if (!settings.broker_username || !settings.broker_password ||
        settings.broker_username->empty() || settings.broker_password->empty()) {
      return Err(std::string(
          "MQTT broker credentials required! Set MQTT_USERNAME and MQTT_PASSWORD in .env file."));
    }
    auto files = platform::load_certificate_files(settings);
    if (!files) return Err(files.error());
    auto material =
        mqtt::parse_tls_material(files->ca_pem, files->client_cert_pem, files->client_key_pem);
    if (!material) return Err(material.error());
    auto tls = mqtt::make_tls_context(*material);
    if (!tls) return Err(tls.error());
    mqtt::MqttOptions options;
    options.client_id = client_id;
    options.host = host;
    options.port = port;
    options.user_name = settings.broker_username;
    options.password = settings.broker_password;
    options.tls = std::move(*tls);
    return options;
  };
}

}  // namespace corvane::auth
