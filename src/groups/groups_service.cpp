#include "groups/groups_service.hpp"

#include "groups/credential_store.hpp"
#include "groups/secured_items_file.hpp"
#include "groups/text_util.hpp"
#include "records/record.hpp"

namespace corvane::groups {

GroupsService::GroupsService(GroupsServiceOptions options)
    : options_(std::move(options)),
      store_(options_.data_folder, keys_, options_.clock),
      live_(options_.live) {}

Status GroupsService::ensure_groups_key() {
  if (keys_.current().filled()) return {};
  auto folder = options_.data_folder();
  if (!folder) return Err(folder.error());
  return keys_.ensure_groups_key(*folder, options_.key_sources);
}

Status GroupsService::ensure_export_ip_key() {
  return export_key_.ensure_export_ip_key(options_.key_sources.items);
}

Result<records::GroupsData> GroupsService::load_parsed() {
  auto text = store_.load_groups_file();
  if (!text) return Err(text.error());
  auto data = records::from_text<records::GroupsData>(*text);
  if (!data) return Err(data.error().text());
  return std::move(*data);
}

std::shared_ptr<CredentialStore> lazy_user_credential_store(
    GroupsStore::FolderResolver data_folder) {
  return std::make_shared<LazyCredentialStore>(
      [data_folder = std::move(data_folder)]() -> std::shared_ptr<CredentialStore> {
        auto folder = data_folder();
        if (!folder) return nullptr;
        return open_user_credential_store(*folder / "credentials");
      });
}

std::shared_ptr<GroupsService> make_groups_service(GroupsStore::FolderResolver data_folder,
                                                   LiveConnectionHooks live) {
  GroupsServiceOptions options;
  options.live = std::move(live);
  options.key_sources.machine_id = [] { return read_machine_id(); };
  const auto& items = installation_secured_items();
  if (items) {
    options.key_sources.items = *items;
  } else {
    say_err("[ENCRYPTION] Installation secured items not available: {}", items.error());
  }
  options.key_sources.sealer =
      std::make_shared<CredentialKeySealer>(lazy_user_credential_store(data_folder));
  options.data_folder = std::move(data_folder);
  return std::make_shared<GroupsService>(std::move(options));
}

}  // namespace corvane::groups
