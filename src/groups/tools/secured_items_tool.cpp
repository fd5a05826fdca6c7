// corvane-secured-items: writes the installation's secured-items settings for development
// and tests from a folder of PEM files and a broker login, with freshly generated key
// material, groups base key and export address key.
//
//   corvane-secured-items --pem-dir DIR --out FILE [--username NAME]
//                         [--password-env VAR] [--export-key-from FILE] [--trend-ca FILE]
//
// DIR holds "ca.pem" (the brokers' CA certificate), "client.pem" and "client.key" (the
// client certificate and its key). The broker password is read from the environment
// variable VAR (default CORVANE_BROKER_PASSWORD), never from the command line.
// --export-key-from takes the export address key of another settings file, so that export
// files move between the installations. --trend-ca names the PEM certificate of the CA
// that signs the units' trend servers; without it that item is left empty. The output is
// written 0600.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/crypto/random.hpp"
#include "groups/secured_items.hpp"
#include "groups/secured_items_file.hpp"
#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::groups;

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "corvane-secured-items: %s\n", message.c_str());
  return 1;
}

std::string random_key_text() {
  auto key = crypto::random_secret(32);
  if (!key) throw std::runtime_error(key.error());
  return base64_encode(key->view());
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  if (argc % 2 == 0 || !options.contains("--pem-dir") || !options.contains("--out")) {
    return fail(
        "usage: corvane-secured-items --pem-dir DIR --out FILE [--username NAME] "
        "[--password-env VAR] [--export-key-from FILE] [--trend-ca FILE]");
  }
  const fs::path pem_dir = options["--pem-dir"];
  const fs::path out = options["--out"];
  const std::string password_env =
      options.contains("--password-env") ? options["--password-env"] : "CORVANE_BROKER_PASSWORD";

  std::map<SecuredItemKind, std::string> plain;
  const std::pair<SecuredItemKind, const char*> pem_files[] = {
      {SecuredItemKind::mqtt_ca_certificate, "ca.pem"},
      {SecuredItemKind::mqtt_client_certificate, "client.pem"},
      {SecuredItemKind::mqtt_client_key, "client.key"},
  };
  for (const auto& [kind, name] : pem_files) {
    auto content = platform::read_whole_file(pem_dir / name);
    if (!content) return fail((pem_dir / name).string() + ": " + content.error());
    plain[kind] = std::move(*content);
  }
  if (options.contains("--username")) plain[SecuredItemKind::mqtt_username] = options["--username"];
  if (const char* pw = std::getenv(password_env.c_str())) {
    plain[SecuredItemKind::mqtt_password] = pw;
  }
  plain[SecuredItemKind::groups_base_key] = random_key_text();
  if (options.contains("--trend-ca")) {
    auto content = platform::read_whole_file(options["--trend-ca"]);
    if (!content) return fail(options["--trend-ca"] + ": " + content.error());
    plain[SecuredItemKind::trend_server_ca_certificate] = std::move(*content);
  }

  auto primary = crypto::random_secret(k_material_primary_size);
  auto secondary = crypto::random_secret(k_material_secondary_size);
  if (!primary || !secondary) return fail("random source failed");
  auto material = InstallationKeyMaterial::create(*primary, *secondary);
  if (!material) return fail(material.error());

  if (options.contains("--export-key-from")) {
    auto other = load_secured_items_file(options["--export-key-from"]);
    if (!other) return fail(other.error());
    auto key = other->open(SecuredItemKind::export_ip_key);
    if (!key) return fail("export key: " + key.error());
    plain[SecuredItemKind::export_ip_key] = std::string(key->text());
  } else {
    plain[SecuredItemKind::export_ip_key] = random_key_text();
  }

  std::map<std::uint8_t, SecuredItemDescriptor> items;
  for (auto& [kind, text] : plain) {
    auto d = seal_secured_item(static_cast<std::uint8_t>(kind), crypto::as_bytes(text), *material);
    if (!d) return fail(d.error());
    items.emplace(static_cast<std::uint8_t>(kind), std::move(*d));
    crypto::secure_wipe(text.data(), text.size());
  }
  // Without the trend servers' CA: an absent item.
  SecuredItemDescriptor trend_ca;
  trend_ca.kind = static_cast<std::uint8_t>(SecuredItemKind::trend_server_ca_certificate);
  items.emplace(trend_ca.kind, trend_ca);

  SecuredItems result(std::move(*material), std::move(items));
  std::string text = write_secured_items(result);
  auto st = platform::write_file_atomically(out, text, {.mode = 0600});
  crypto::secure_wipe(text.data(), text.size());
  if (!st) return fail(st.error());
  return 0;
}
