#pragma once
// What the benches that save groups share: a sample of saved devices, and a groups service
// with its own folder, a random groups key from the environment's variable and key
// protection in memory (it ends the process when the key cannot be made).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/crypto/random.hpp"
#include "groups/credential_store.hpp"
#include "groups/groups_service.hpp"
#include "records/devices.hpp"

namespace corvane::bench {

// `devices` saved devices of every field over 20 groups, at addresses 10.x.y.z.
inline records::GroupsData sample_groups(std::size_t devices) {
  records::GroupsData data;
  const std::size_t groups = 20;
  for (std::size_t g = 0; g < groups; ++g) {
    records::Group group;
    group.id = "group-" + std::to_string(g);
    group.name = "Building " + std::to_string(g);
    data.groups.push_back(std::move(group));
  }
  for (std::size_t i = 0; i < devices; ++i) {
    records::Device d;
    d.id = "0a1b2c3d-0000-4000-8000-" + std::to_string(100000000000 + i);
    d.name = "AHU " + std::to_string(i);
    d.ip_address = "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) +
                   "." + std::to_string(i % 256);
    d.username = "service";
    d.password = "pw-" + std::to_string(i * 7919);
    d.last_seen = "2025-03-14T08:15:02.123+00:00";
    d.last_known_name = d.name;
    d.last_known_nickname = "Roof unit " + std::to_string(i);
    d.last_validated_role = 3;
    d.last_known_version = "2.4.1";
    d.last_known_app_id = "ahu";
    d.temperature_unit = "C";
    d.mdns_hostname = "unit-" + std::to_string(i) + ".local";
    d.serial = "SN" + std::to_string(4000000 + i);
    d.auth_mode = records::AuthMode::corvane_auth;
    data.groups[i % groups].devices.push_back(std::move(d));
  }
  return data;
}

inline std::shared_ptr<groups::GroupsService> groups_service_in(
    const std::filesystem::path& folder) {
  const std::string key_text = base64_encode(*crypto::random_bytes(32));
  groups::GroupsServiceOptions options;
  options.data_folder = [folder]() -> Result<std::filesystem::path> { return folder; };
  options.key_sources.env = [key_text](std::string_view name) -> std::optional<std::string> {
    if (name == "GROUPS_KEY") return key_text;
    return std::nullopt;
  };
  options.key_sources.allow_env_keys = true;
  options.key_sources.machine_id = [] { return Result<std::string>(Err("none")); };
  options.key_sources.sealer = std::make_shared<groups::CredentialKeySealer>(
      std::make_shared<groups::MemoryCredentialStore>());
  auto service = std::make_shared<groups::GroupsService>(std::move(options));
  if (auto st = service->ensure_groups_key(); !st) {
    std::fprintf(stderr, "groups key: %s\n", st.error().c_str());
    std::exit(1);
  }
  return service;
}

}  // namespace corvane::bench
