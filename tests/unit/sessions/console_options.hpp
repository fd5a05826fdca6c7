#pragma once
// The client options the console's sessions use towards the test brokers: this run's CA
// and client certificate, the given broker login, and no name check (the brokers'
// certificates name their addresses).

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "mqtt/tls.hpp"
#include "sessions/session_hooks.hpp"
#include "support/peers.hpp"

namespace corvane::sessions::testing {

// With the CA, client certificate and key of these files.
inline OptionsBuilder console_broker_options(const std::filesystem::path& ca,
                                             const std::filesystem::path& client_cert,
                                             const std::filesystem::path& client_key,
                                             const corvane::testing::BrokerUser& login) {
  using corvane::testing::read_file;
  auto material =
      mqtt::parse_tls_material(read_file(ca), read_file(client_cert), read_file(client_key));
  if (!material) throw std::runtime_error(material.error());
  auto tls = mqtt::make_tls_context(*material);
  if (!tls) throw std::runtime_error(tls.error());
  return [tls = *tls, login](const std::string& id, std::string host, std::uint16_t port) {
    mqtt::MqttOptions options;
    options.client_id = id;
    options.host = std::move(host);
    options.port = port;
    options.user_name = login.name;
    options.password = login.password;
    options.tls = tls;
    options.verify_server_name = false;
    return Result<mqtt::MqttOptions>(std::move(options));
  };
}

inline OptionsBuilder console_broker_options(const corvane::testing::TestCerts& certs,
                                             const corvane::testing::BrokerUser& login) {
  return console_broker_options(certs.ca(), certs.client_cert(), certs.client_key(), login);
}

}  // namespace corvane::sessions::testing
