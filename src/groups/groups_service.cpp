#include "groups/groups_service.hpp"

#include <mutex>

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

std::shared_ptr<CredentialStore> user_credential_store(const std::filesystem::path& data_folder) {
  return open_user_credential_store(data_folder / "credentials");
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
  // The credential store is opened on first use of the sealer, when the folder is known.
  struct LazySealer final : KeySealer {
    GroupsStore::FolderResolver folder;
    std::shared_ptr<KeySealer> inner;
    std::mutex mutex;
    KeySealer* get() {
      std::lock_guard lock(mutex);
      if (!inner) {
        auto f = folder();
        if (!f) return nullptr;
        inner = std::make_shared<CredentialKeySealer>(user_credential_store(*f));
      }
      return inner.get();
    }
    Result<std::string> seal(crypto::ByteView key) override {
      auto* s = get();
      if (s == nullptr) return Err("no user credential store");
      return s->seal(key);
    }
    std::optional<crypto::SecureBytes> unseal(std::string_view content) override {
      auto* s = get();
      return s == nullptr ? std::nullopt : s->unseal(content);
    }
  };
  auto sealer = std::make_shared<LazySealer>();
  sealer->folder = data_folder;
  options.key_sources.sealer = sealer;
  options.data_folder = std::move(data_folder);
  return std::make_shared<GroupsService>(std::move(options));
}

}  // namespace corvane::groups
