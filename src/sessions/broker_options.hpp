#pragma once
// The client options of every connection to a unit's broker: client id, keep-alive
// 20 s, 4 MiB packets both ways, clean session, the installation's broker login and
// mutual TLS with the installation's CA, client certificate and key.
//
// The five items come from an item reader: the installation's secured items where the
// installation has them (the console's assembly installs that reader), else the
// connection settings (login and certificate files). BrokerMaterial opens the login once,
// on first use, and builds the TLS context once for every version of the files its items
// come from: each options build compares a stamp of those files (a stat of each, nothing
// read) with the one the context was built under and hands the same context to every
// client while it holds. A secured item costs an Argon2id run to open, and connecting a
// hundred units must not pay that a hundred times; a replaced certificate or item file
// is still used from the next connection on, without a restart.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "mqtt/client.hpp"
#include "mqtt/tls.hpp"
#include "platform/connection_settings.hpp"

namespace corvane::sessions {

enum class MqttItem : std::uint8_t {
  ca_certificate = 1,
  client_certificate = 2,
  client_key = 3,
  username = 4,
  password = 5,
};

// One item's bytes, or the reader's failure text.
using MqttItemReader = std::function<Result<std::string>(MqttItem)>;
// A text that differs whenever a file the TLS items are read from has changed; built
// from file status only. Empty function: the items never change.
using MaterialStamp = std::function<std::string()>;

inline constexpr std::string_view k_broker_credentials_required =
    "MQTT broker credentials required! Set MQTT_USERNAME and MQTT_PASSWORD in .env file.";

// The items as the connection settings give them: the login from the settings, the
// three PEM texts from the files they name. `settings` must outlive the reader.
MqttItemReader settings_item_reader(const platform::ConnectionSettings& settings);
// The stamp of the three certificate files the settings name.
MaterialStamp settings_material_stamp(const platform::ConnectionSettings& settings);
// The status of each file, in order: its identity, or that it is missing.
std::string file_status_stamp(std::initializer_list<std::optional<std::filesystem::path>> files);

struct MqttLogin {
  std::string username;
  std::string password;
  MqttLogin() = default;
  MqttLogin(std::string u, std::string p) : username(std::move(u)), password(std::move(p)) {}
  MqttLogin(const MqttLogin&) = default;
  MqttLogin& operator=(const MqttLogin&) = default;
  ~MqttLogin();  // wipes the password
};

// The user name, then the password item, each checked as UTF-8: "Invalid UTF-8 in
// embedded username: {}" / "... password: {}"; a reader failure's text unchanged.
Result<MqttLogin> read_embedded_mqtt_login(const MqttItemReader& read);
// The CA, client certificate and key items, parsed: the reader's failure text, or the
// PEM reader's ("Failed parsing CA PEM: {}", ..., "No private key found").
Result<mqtt::MqttTlsMaterial> load_mqtt_tls_material(const MqttItemReader& read);

class BrokerMaterial {
 public:
  explicit BrokerMaterial(MqttItemReader read, MaterialStamp stamp = {})
      : read_(std::move(read)), stamp_(std::move(stamp)) {}
  BrokerMaterial(const BrokerMaterial&) = delete;
  BrokerMaterial& operator=(const BrokerMaterial&) = delete;

  // Errors: the credentials text when the login is absent or empty (checked before any
  // TLS item is read); "Failed to load required TLS certificates: {}"; the TLS
  // context's own texts. Any thread.
  Result<mqtt::MqttOptions> build_mqtt_options(const std::string& client_id, std::string host,
                                               std::uint16_t port);

  // How many times the items were opened (the TLS items once per stamp, for tests).
  int login_reads() const;
  int tls_builds() const;

 private:
  const std::optional<MqttLogin>& login();
  Result<std::shared_ptr<boost::asio::ssl::context>> tls();

  MqttItemReader read_;
  MaterialStamp stamp_;
  mutable std::mutex mutex_;
  bool login_read_ = false;
  std::optional<MqttLogin> login_;
  std::optional<Result<std::shared_ptr<boost::asio::ssl::context>>> tls_;
  std::string tls_stamp_;  // the stamp `tls_` was built under
  int login_reads_ = 0;
  int tls_builds_ = 0;
};

// The process's broker material. `reader` counts only before the first use: the
// console's assembly installs the secured-items reader at start-up; without it the
// connection settings are read.
void install_process_item_reader(MqttItemReader reader, MaterialStamp stamp);
BrokerMaterial& process_broker_material();

}  // namespace corvane::sessions
