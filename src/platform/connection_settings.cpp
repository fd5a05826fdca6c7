/*
 * Resolves connection settings from environment variables first and a JSON settings file second,
 * and reads the PEM files those settings name. A SettingsSource supplies both the variable lookup
 * and the file path, so build_connection_settings touches no global state itself.
 * connection_settings wraps one such build in a process-wide record that later callers share.
 * Problems with the broker login travel beside the settings as text instead of stopping the build,
 * while load_certificate_files is a separate step that fails on the first missing path or
 * unreadable file.
 */
#include "platform/connection_settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <openssl/crypto.h>
#include <nlohmann/json.hpp>

#include "platform/app_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/whole_file.hpp"

namespace corvane::platform {
namespace {

using nlohmann::json;

// An explicit path is taken as it stands, even a relative one. XDG_CONFIG_HOME counts only when it
// begins with "/": with the value "conf" and HOME "/home/a", the base becomes "/home/a/.config".
// With neither base there is no path, which read_settings_file treats like a file that does not
// exist.
std::optional<std::filesystem::path> default_settings_file() {
  if (const char* explicit_path = std::getenv("CORVANE_SETTINGS_FILE");
      explicit_path && *explicit_path) {
    return std::filesystem::path(explicit_path);
  }
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / k_app_folder / "settings.json";
}

// The settings file's object: absent when there is none; an error when it is unsafe
// or unreadable.
Result<json> read_settings_file(const std::optional<std::filesystem::path>& path) {
  if (!path) return json::object();
  struct stat info {};
  // Only ENOENT means "no settings file". Any other stat failure falls through to
  // read_private_file, so that it can surface as an error and not pass for an empty configuration.
  if (::stat(path->c_str(), &info) != 0 && errno == ENOENT) return json::object();
  auto text = read_private_file(*path, "settings file");
  if (!text) return Err(text.error());
  // With exceptions turned off, malformed text parses to a discarded value, which is not an
  // object. The check below therefore catches both bad syntax and valid JSON of another shape,
  // such as an array.
  json value = json::parse(*text, nullptr, false);
  if (!value.is_object()) return Err("settings file '" + path->string() + "' is not a JSON object");
  return value;
}

// A variable that the source reports wins even when its text is empty, so a variable set to
// nothing still hides the file's value. A key in the file holding anything but a string, such as
// the number 5, counts as absent.
std::optional<std::string> pick(const SettingsSource& source, const char* variable,
                                const json& file, const char* key) {
  if (source.env) {
    if (auto value = source.env(variable)) return value;
  }
  const auto it = file.find(key);
  if (it != file.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// Checks only that the file opens; the text is not inspected, and an empty file gives an empty
// string, not an error.
Result<std::string> read_pem(const std::filesystem::path& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Err(std::string("Failed to read ") + what + " '" + path.string() +
               "': " + os_error_text(errno));
  }
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names what is missing and where it is looked for.
std::string missing_login_text(bool no_username, bool no_password,
                               const std::optional<std::filesystem::path>& file) {
  // The caller passes at least one true flag, so the last branch can take the password to be the
  // missing one. The verb is part of the variable text to agree in number: "MQTT_USERNAME is", but
  // "MQTT_USERNAME and MQTT_PASSWORD are".
  std::string variables, keys;
  if (no_username && no_password) {
    variables = "MQTT_USERNAME and MQTT_PASSWORD are";
    keys = "\"mqtt_username\" and \"mqtt_password\"";
  } else if (no_username) {
    variables = "MQTT_USERNAME is";
    keys = "\"mqtt_username\"";
  } else {
    variables = "MQTT_PASSWORD is";
    keys = "\"mqtt_password\"";
  }
  std::string text = "no broker login supplied: " + variables + " not set in the environment";
  if (file) text += ", and " + keys + " not in " + file->string();
  return text;
}

}  // namespace

SettingsSource default_settings_source() {
  return SettingsSource{[](const char* name) -> std::optional<std::string> {
                          const char* value = std::getenv(name);
                          // getenv gives null for an unset variable, and building a std::string
                          // from null is undefined, so this case has to leave first.
                          if (value == nullptr) return std::nullopt;
                          return std::string(value);
                        },
                        default_settings_file()};
}

BuiltSettings build_connection_settings(const SettingsSource& source) {
  BuiltSettings built;
  ConnectionSettings& s = built.settings;
  auto file = read_settings_file(source.file);
  // A file that failed to load is replaced by an empty object, so the picks below still take
  // whatever the environment supplies.
  const json values = file ? *file : json::object();

  if (auto v = pick(source, "MQTT_CA_FILE", values, "mqtt_ca_file")) s.ca_file = *v;
  if (auto v = pick(source, "MQTT_CLIENT_CRT_FILE", values, "mqtt_client_crt_file"))
    s.client_cert_file = *v;
  if (auto v = pick(source, "MQTT_CLIENT_KEY_FILE", values, "mqtt_client_key_file"))
    s.client_key_file = *v;
  s.otg_device_address = pick(source, "CORVANE_OTG_DEVICE_ADDRESS", values, "otg_device_address");
  s.trend_server_url = pick(source, "CORVANE_TREND_SERVER_URL", values, "trend_server_url");
  s.trend_server_dev_token =
      pick(source, "CORVANE_TREND_SERVER_DEV_TOKEN", values, "trend_server_dev_token");
  s.native_default_passphrase =
      pick(source, "CORVANE_NATIVE_DEFAULT_PASSPHRASE", values, "native_default_passphrase");

  auto username = pick(source, "MQTT_USERNAME", values, "mqtt_username");
  auto password = pick(source, "MQTT_PASSWORD", values, "mqtt_password");
  // A settings file that could not be loaded withholds the login even when both variables are set.
  // The order of the tests also decides which single reason is reported: the file, then a missing
  // half, then the username's encoding, then the password's.
  if (!file) {
    built.login_error = file.error();
  } else if (!username || !password) {
    built.login_error = missing_login_text(!username, !password, source.file);
  } else if (auto bad = utf8_error(*username)) {
    built.login_error = "Invalid UTF-8 in embedded username: " + *bad;
  } else if (auto bad_password = utf8_error(*password)) {
    built.login_error = "Invalid UTF-8 in embedded password: " + *bad_password;
  } else {
    // Both halves are stored together or not at all, so the record never holds a username without
    // a password.
    s.broker_username = std::move(username);
    s.broker_password = std::move(password);
  }
  // When the login was turned down, the password was not moved out and this local still holds it;
  // it is overwritten before its memory is released.
  if (password) OPENSSL_cleanse(password->data(), password->size());
  return built;
}

const ConnectionSettings& connection_settings() {
  static std::once_flag once;
  static ConnectionSettings settings;
  // Concurrent first callers wait here until one build is done. Later changes to the environment
  // or the file are not seen, and the returned reference stays valid because the record is static.
  std::call_once(once, [] {
    BuiltSettings built = build_connection_settings(default_settings_source());
    // Said once; every broker connection then fails with the credentials-required text.
    if (built.login_error) {
      std::fprintf(stderr, "[CONFIG] Failed to load embedded MQTT credentials: %s\n",
                   built.login_error->c_str());
    }
    settings = std::move(built.settings);
  });
  return settings;
}

CertificateMaterial::~CertificateMaterial() {
  // The key is empty when loading stopped before reaching it, and then there is nothing to wipe.
  if (!client_key_pem.empty()) OPENSSL_cleanse(client_key_pem.data(), client_key_pem.size());
}

// All three paths are checked before any file is opened, so a missing setting is reported ahead of
// an unreadable file. The key is read last: a failure with either certificate returns before the
// key is in memory.
Result<CertificateMaterial> load_certificate_files(const ConnectionSettings& settings) {
  if (!settings.ca_file) return Err("MQTT_CA_FILE not set in .env (files mode)");
  if (!settings.client_cert_file) return Err("MQTT_CLIENT_CRT_FILE not set in .env (files mode)");
  if (!settings.client_key_file) return Err("MQTT_CLIENT_KEY_FILE not set in .env (files mode)");
  CertificateMaterial material;
  auto ca = read_pem(*settings.ca_file, "CA file");
  if (!ca) return Err(ca.error());
  material.ca_pem = std::move(*ca);
  auto cert = read_pem(*settings.client_cert_file, "client cert file");
  if (!cert) return Err(cert.error());
  material.client_cert_pem = std::move(*cert);
  auto key = read_pem(*settings.client_key_file, "client key file");
  if (!key) return Err(key.error());
  material.client_key_pem = std::move(*key);
  return material;
}

}  // namespace corvane::platform
