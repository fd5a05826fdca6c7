#pragma once
// The groups subsystem as one managed state object: the groups key and the export address
// key, the groups file store, the installation's secured items, and the hooks into the
// live connections that deleting devices and groups uses. The commands and accessors take
// it by reference; one per process, created at start-up.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"
#include "groups/device_registry.hpp"
#include "groups/export_ip.hpp"
#include "groups/groups_key.hpp"
#include "groups/groups_store.hpp"
#include "records/devices.hpp"

namespace corvane::groups {

// What deleting a device or group reaches of the live connections; filled by the
// application shell from the MQTT, supervision and auth subsystems. Empty hooks do nothing.
struct LiveConnectionHooks {
  // Drops a device's link state, reported state, subscription owners and topic state.
  std::function<void(const std::string& device_id)> forget_device;
  // Ends the broker's session, client handles, event loop, recovery and auth transport.
  std::function<void(const std::string& address, const std::string& reason)> teardown_broker;
  // The broker's last device is gone: it leaves the connection-task registry.
  std::function<void(const std::string& address)> connection_task_exiting;
};

struct GroupsServiceOptions {
  GroupsStore::FolderResolver data_folder;
  GroupsKeySources key_sources;
  StoreClock clock;
  LiveConnectionHooks live;
  // The user's credential store the keys are sealed with; also what the dataset master
  // key is kept in. None in tests that need neither.
  std::shared_ptr<CredentialStore> credentials;
};

class GroupsService {
 public:
  explicit GroupsService(GroupsServiceOptions options);
  GroupsService(const GroupsService&) = delete;
  GroupsService& operator=(const GroupsService&) = delete;

  // The first call of a run also removes the temporary files a killed write of an
  // earlier run left in the data folder.
  Status ensure_groups_key();
  Status ensure_export_ip_key();

  GroupsKeys& keys() { return keys_; }
  ExportIpKey& export_key() { return export_key_; }
  GroupsStore& store() { return store_; }
  // The saved devices by id, in step with the store.
  const DeviceRegistry& devices() const { return devices_; }
  LiveConnectionHooks& live() { return live_; }
  const std::shared_ptr<CredentialStore>& credentials() const { return options_.credentials; }

  // The groups load followed by the strict GroupsData read; errors are either's text.
  Result<records::GroupsData> load_parsed();

 private:
  GroupsServiceOptions options_;
  GroupsKeys keys_;
  ExportIpKey export_key_;
  GroupsStore store_;
  DeviceRegistry devices_{store_};
  LiveConnectionHooks live_;
  std::once_flag stale_temps_removed_;
};

// The service as a running console sets it up: the installation's secured items, the
// machine id of /etc/machine-id, and key protection in the user's credential store (the
// Secret Service or 0600 files under the data folder, whichever holds the keys).
std::shared_ptr<GroupsService> make_groups_service(GroupsStore::FolderResolver data_folder,
                                                   LiveConnectionHooks live = {});

// The user's credential store as the console uses it (see `user_credential_store`),
// opened on first use.
std::shared_ptr<CredentialStore> lazy_user_credential_store(
    GroupsStore::FolderResolver data_folder);

// Removes what killed writes of the groups file, its backups and the key files left in
// the data folder, by the atomic writer's exact temporary names.
void remove_stale_groups_temp_files(const std::filesystem::path& data_folder);

}  // namespace corvane::groups
