#pragma once
// The client options of a connection to a unit's broker, from the process's connection
// settings: the broker login (both parts present and not empty) and mutual TLS with the
// certificate files the settings name.

#include "auth/transport.hpp"
#include "platform/connection_settings.hpp"

namespace corvane::auth {

// Errors: "MQTT broker credentials required! Set MQTT_USERNAME and MQTT_PASSWORD in .env
// file.", the certificate files' read errors, and the TLS material's parse errors.
MqttOptionsBuilder options_from_settings(const platform::ConnectionSettings& settings);

}  // namespace corvane::auth
