#pragma once
// TLS material held in memory (never read from files by the client) and the TLS
// client context built from it: TLS 1.2 or 1.3, the broker's chain verified against
// the given CA certificates, and our certificate chain and key presented to it.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include "core/result.hpp"

namespace corvane::mqtt {

using Der = std::vector<std::uint8_t>;

struct MqttTlsMaterial {
  std::vector<Der> ca_certificates;  // in PEM order
  std::vector<Der> client_chain;     // our own certificate first, as stored
  Der private_key;                   // one PKCS#8 or PKCS#1 key, DER

  MqttTlsMaterial() = default;
  MqttTlsMaterial(const MqttTlsMaterial&) = default;
  MqttTlsMaterial(MqttTlsMaterial&&) noexcept = default;
  MqttTlsMaterial& operator=(const MqttTlsMaterial&) = default;
  MqttTlsMaterial& operator=(MqttTlsMaterial&&) noexcept = default;
  ~MqttTlsMaterial();  // wipes the key bytes
};

// Reads every CERTIFICATE block of the CA and client texts (other blocks are skipped)
// and the first PKCS#8 "PRIVATE KEY" block of the key text, or when there is none the
// first PKCS#1 "RSA PRIVATE KEY" block. Errors: "Failed parsing CA PEM: {}", "Failed
// parsing client cert PEM: {}", "PKCS8 parse failed: {}", "RSA parse failed: {}",
// "No private key found". Empty certificate lists are not an error here.
Result<MqttTlsMaterial> parse_tls_material(std::string_view ca_pem,
                                           std::string_view client_cert_pem,
                                           std::string_view private_key_pem);

// Builds the client context. Errors: "Failed to add CA cert: {}" (the first CA
// certificate the trust store refuses), "Client certificate or key not loaded - mTLS
// authentication requires both", "Failed to set client certificate: {}".
Result<std::shared_ptr<boost::asio::ssl::context>> make_tls_context(
    const MqttTlsMaterial& material);

}  // namespace corvane::mqtt
