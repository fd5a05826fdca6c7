#pragma once
// The one record of connection settings every unit connection and the trend-server
// client read. Nothing secret is compiled in: the broker login and the certificate
// files come from the environment or from the installation's settings file, which is
// refused when anyone but its owner may read it.
//
// Settings file: $CORVANE_SETTINGS_FILE, else $XDG_CONFIG_HOME/corvane-korbethimal/
// settings.json (~/.config when unset), a JSON object with any of the keys
//   "mqtt_username", "mqtt_password", "mqtt_ca_file", "mqtt_client_crt_file",
//   "mqtt_client_key_file", "otg_device_address", "trend_server_url",
//   "trend_server_dev_token", "native_default_passphrase".
// The environment variables MQTT_USERNAME, MQTT_PASSWORD, MQTT_CA_FILE,
// MQTT_CLIENT_CRT_FILE, MQTT_CLIENT_KEY_FILE and CORVANE_OTG_DEVICE_ADDRESS override it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/utf8.hpp"

namespace corvane::platform {

inline constexpr std::string_view k_default_otg_device_address = "192.168.7.2";

struct ConnectionSettings {
  std::optional<std::filesystem::path> ca_file;
  std::optional<std::filesystem::path> client_cert_file;
  std::optional<std::filesystem::path> client_key_file;
  std::optional<std::string> broker_username;
  std::optional<std::string> broker_password;
  std::optional<std::string> trend_server_url;
  std::optional<std::string> trend_server_dev_token;
  std::optional<std::string> otg_device_address;  // absent: "192.168.7.2"
  // Stands in for a blank native package passphrase; absent: the shipped default.
  std::optional<std::string> native_default_passphrase;
  bool relaxed_server_check = true;
  bool client_certificate_auth = true;
  bool name_based_server_check = false;
  bool offer_mqtt_protocol = false;
  // The CA, client certificate and key come from the three files. The only supplied
  // form in this build.
  bool certificate_files_mode = true;
  bool loopback_trend_server = false;

  std::string otg_address() const {
    return otg_device_address.value_or(std::string(k_default_otg_device_address));
  }
};

// Where the values come from; tests give their own.
struct SettingsSource {
  std::function<std::optional<std::string>(const char*)> env;
  std::optional<std::filesystem::path> file;
};
SettingsSource default_settings_source();

// The process-wide record, built on first use from the default source; failures of
// the login load are reported once on standard error.
const ConnectionSettings& connection_settings();

// One build: the record and, when the broker login could not be loaded, why.
struct BuiltSettings {
  ConnectionSettings settings;
  std::optional<std::string> login_error;
};
BuiltSettings build_connection_settings(const SettingsSource& source);

// The PEM texts of certificate files mode. The key is wiped when this goes away.
struct CertificateMaterial {
  std::string ca_pem;
  std::string client_cert_pem;
  std::string client_key_pem;
  CertificateMaterial() = default;
  CertificateMaterial(CertificateMaterial&&) = default;
  CertificateMaterial& operator=(CertificateMaterial&&) = default;
  ~CertificateMaterial();
};
Result<CertificateMaterial> load_certificate_files(const ConnectionSettings& settings);

}  // namespace corvane::platform
