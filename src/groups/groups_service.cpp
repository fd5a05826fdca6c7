/*
 * Ties the groups key, the groups file store and the credential store into one service and wires
 * up their sources for a running console. Getting the key drives start-up: the data folder is
 * resolved, stale temporary files are swept once, the key is obtained, and only then does the
 * store recover what an earlier run left. The credential store opens lazily, and the key sealer
 * shares it with the service.
 */
#include "groups/groups_service.hpp"

#include <algorithm>
#include <iterator>

#include "groups/credential_store.hpp"
#include "groups/secured_items_file.hpp"
#include "groups/text_util.hpp"
#include "platform/stale_temp_files.hpp"
#include "records/record.hpp"

namespace corvane::groups {

// The store is built from `options_`, since the parameter has been moved from by then; `options_`
// and `keys_` must therefore stay declared before `store_`.
GroupsService::GroupsService(GroupsServiceOptions options)
    : options_(std::move(options)),
      store_(options_.data_folder, keys_, options_.clock),
      live_(options_.live) {}

Status GroupsService::ensure_groups_key() {
  // With a key already held, neither the sweep nor the recovery runs again.
  if (keys_.current().filled()) return {};
  auto folder = options_.data_folder();
  if (!folder) return Err(folder.error());
  // Swept before this run writes key files of its own. A folder error returns earlier and leaves
  // the flag unused, so a later call still sweeps.
  std::call_once(stale_temps_removed_, [&] { remove_stale_groups_temp_files(*folder); });
  auto ensured = keys_.ensure_groups_key(*folder, options_.key_sources);
  // Recovery needs the key: without one the store leaves a stopped write-back's file unjudged.
  if (ensured) store_.recover_at_start();
  return ensured;
}

void remove_stale_groups_temp_files(const std::filesystem::path& data_folder) {
  static constexpr std::string_view k_targets[] = {
      k_groups_file_name,     k_set_aside_marker_name, k_restore_record_name,    k_group_key_file,
      k_legacy_key_copy_file, k_migrated_marker_file,  k_credential_marker_file,
  };
  // With no groups file, a write-back's file may hold the newest groups: the store judges
  // it once the key is ready (`recover_at_start`).
  const bool no_groups_file = !platform::file_exists(data_folder / k_groups_file_name);
  platform::remove_stale_temp_files(data_folder, [no_groups_file](std::string_view entry) {
    if (no_groups_file && entry == k_groups_restore_file_name) return false;
    // The backups' temporary names begin with the groups file's name as well.
    return std::any_of(std::begin(k_targets), std::end(k_targets), [&](std::string_view target) {
      return platform::is_temporary_of(entry, target);
    });
  });
  FileCredentialStore(data_folder / "credentials").remove_stale_temp_files();
}

Status GroupsService::ensure_export_ip_key() {
  return export_key_.ensure_export_ip_key(options_.key_sources.items);
}

Result<records::GroupsData> GroupsService::load_parsed() { return store_.load_groups_data(); }

std::shared_ptr<CredentialStore> lazy_user_credential_store(
    GroupsStore::FolderResolver data_folder) {
  return std::make_shared<LazyCredentialStore>(
      [data_folder =
           std::move(data_folder)]() -> CredentialResult<std::shared_ptr<CredentialStore>> {
        auto folder = data_folder();
        if (!folder) return Err(CredentialError{true, folder.error()});
        return user_credential_store(*folder);
      });
}

std::shared_ptr<GroupsService> make_groups_service(GroupsStore::FolderResolver data_folder,
                                                   LiveConnectionHooks live) {
  GroupsServiceOptions options;
  options.live = std::move(live);
  options.key_sources.machine_id = [] { return read_machine_id(); };
  const auto& items = installation_secured_items();
  // Missing items do not stop start-up; the key then has to come from the other sources.
  if (items) {
    options.key_sources.items = *items;
  } else {
    say_err("[ENCRYPTION] Installation secured items not available: {}", items.error());
  }
  // Copies the resolver, which is moved into the options only after this last use.
  options.credentials = lazy_user_credential_store(data_folder);
  options.key_sources.sealer = std::make_shared<CredentialKeySealer>(options.credentials);
  options.data_folder = std::move(data_folder);
  return std::make_shared<GroupsService>(std::move(options));
}

}  // namespace corvane::groups
