#include "native/dataset_set_aside.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "core/sqlite.hpp"
#include "native/dataset_registry.hpp"
#include "platform/set_aside_file.hpp"

namespace corvane::native {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_unreadable_infix = ".unreadable-";
constexpr char k_folder_what[] = "The native dataset folder";

std::string datasets_text(std::size_t count) {
  return fmt::format("{} dataset{}", count, count == 1 ? "" : "s");
}

bool is_a_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The registry as every command uses it: the version rule and tables, then the listing.
Result<std::vector<NativeDatasetInfo>> open_and_list(const NativeDatasetRegistry& registry) {
  if (auto ready = initialise_native_registry(registry); !ready) return Err(ready.error());
  return list_native_datasets(registry);
}

// The folders set aside from `root` because their registry could not be read, newest
// first ("<stamp>" before "<stamp>-2" before "<stamp>-3", all after an older stamp).
std::vector<fs::path> unreadable_folders(const fs::path& root) {
  const std::string prefix = root.filename().string() + std::string(k_unreadable_infix);
  using Entry = std::tuple<std::string, int, fs::path>;
  std::vector<Entry> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !entry.is_directory(error)) continue;
    const std::string stamp = name.substr(prefix.size());
    const auto dash = stamp.find('-');
    const int n = dash == std::string::npos ? 1 : std::atoi(stamp.c_str() + dash + 1);
    found.emplace_back(stamp.substr(0, dash), n, entry.path());
  }
  std::sort(found.begin(), found.end(), std::greater<>());
  std::vector<fs::path> folders;
  for (auto& entry : found) folders.push_back(std::move(std::get<2>(entry)));
  return folders;
}

struct FolderToBringBack {
  fs::path folder;
  std::size_t datasets = 0;
};

// The newest folder set aside from `root` whose registry `master_key` reads on every page
// and lists a dataset.
std::optional<FolderToBringBack> folder_to_bring_back(const fs::path& root,
                                                      const crypto::SecureBytes& master_key) {
  for (const auto& folder : unreadable_folders(root)) {
    const fs::path file = folder / k_registry_file;
    if (!is_a_file(file)) continue;
    if (find_damage(file, hmac_sha256(master_key, NativeKeyPurpose::registry, {}))) continue;
    const NativeDatasetRegistry aside{folder, master_key.clone()};
    auto listed = list_native_datasets(aside);
    if (listed && !listed->empty()) return FolderToBringBack{folder, listed->size()};
  }
  return std::nullopt;
}

// The live registry the key does not read goes aside whole; a folder set aside earlier
// that the key reads takes its place, or else a new empty one.
std::string replace_unreadable_folder(const NativeDatasetRegistry& registry,
                                      const std::string& reason, bool key_made) {
  const fs::path& root = registry.root;
  const auto now = std::chrono::system_clock::now();
  auto aside = platform::set_file_aside(root, k_unreadable_infix, now);
  if (!aside)
    return fmt::format("{} cannot be read ({}) and could not be set aside: {}", root.string(),
                       reason, aside.error());
  const std::string why = std::string(k_registry_file) + ": " + reason;
  if (auto back = folder_to_bring_back(root, registry.master_key)) {
    if (platform::put_back_aside(back->folder, root))
      return platform::set_aside_notice(
          k_folder_what, root, why, *aside,
          fmt::format("the folder {}, set aside earlier, opens with the dataset key and was put "
                      "back in its place with its {}",
                      back->folder.string(), datasets_text(back->datasets)));
  }
  (void)initialise_native_registry(registry);  // a failure shows at the next command
  return platform::set_aside_notice(
      k_folder_what, root, why, *aside,
      key_made ? "the credential store held no dataset key, so a new one was made with a new "
                 "empty folder; put the earlier key back in the credential store and the "
                 "folder comes back"
               : "a new empty one was made in its place");
}

// Whether the live folder holds nothing but a registry listing no dataset.
bool holds_nothing(const fs::path& root, const std::vector<NativeDatasetInfo>& listed) {
  if (!listed.empty()) return false;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (name == k_registry_file) continue;
    if (name == k_bundles_folder && entry.is_directory(error) && fs::is_empty(entry.path(), error))
      continue;
    return false;
  }
  return !error;
}

// A folder set aside earlier that the key reads again takes the place of an empty one.
std::optional<std::string> bring_back_into_empty(const NativeDatasetRegistry& registry) {
  const fs::path& root = registry.root;
  auto back = folder_to_bring_back(root, registry.master_key);
  if (!back) return std::nullopt;
  auto kept = platform::set_file_aside(root, ".empty-", std::chrono::system_clock::now());
  if (!kept) return std::nullopt;
  if (!platform::put_back_aside(back->folder, root)) {
    (void)platform::put_back_aside(*kept, root);
    return std::nullopt;
  }
  return fmt::format(
      "{} {}, set aside earlier, opens with the dataset key again: it was put back as {} with "
      "its {}, and the empty folder that stood there was kept as {}.",
      k_folder_what, back->folder.string(), root.string(), datasets_text(back->datasets),
      kept->string());
}

// A registered dataset whose file the key does not read (on opening it, or, when a command
// met damage in it, on any page) goes aside and loses its row.
std::optional<std::string> set_aside_unreadable_dataset(const NativeDatasetRegistry& registry,
                                                        const NativeDatasetInfo& dataset,
                                                        std::span<const fs::path> damaged) {
  const auto path = dataset_path(registry, dataset.bundle_id);
  if (!is_a_file(path)) return std::nullopt;
  const auto key = hmac_sha256(registry.master_key, NativeKeyPurpose::dataset, dataset.bundle_id);
  std::string reason;
  if (auto db = open_native_database_checked(path, key); !db) {
    if (!db.error().unreadable) return std::nullopt;
    reason = db.error().message;
  } else if (!names_file_in(damaged, path)) {
    return std::nullopt;
  }
  const auto damage = find_damage(path, key);
  if (!damage) return std::nullopt;
  if (reason.empty()) reason = damage->message;
  auto aside = platform::set_file_aside(path, k_unreadable_infix, std::chrono::system_clock::now(),
                                        platform::k_sqlite_side_files);
  if (!aside) return std::nullopt;
  (void)remove_native_dataset(registry, dataset.bundle_id);  // the file is gone: the row only
  return platform::set_aside_notice(
      "The native dataset file of \"" + dataset.source_alias + "\"", path, reason, *aside,
      "it was taken off the datasets: import its package again to see its data");
}

}  // namespace

std::vector<std::string> check_native_datasets_folder(const fs::path& root,
                                                      groups::NativeMasterKeyStore& keys,
                                                      std::span<const fs::path> damaged) {
  const auto registry_file = root / k_registry_file;
  // After a failed command: only when it met damage in this folder.
  if (!damaged.empty() && !names_file_in(damaged, root)) return {};
  if (!is_a_file(registry_file)) return {};
  auto key = native_master_key(keys);
  if (!key) return {};
  const NativeDatasetRegistry registry{root, std::move(key->key)};
  const auto mark = damage_mark();
  auto listed = open_and_list(registry);
  if (!listed) {
    if (!names_file_in(damaged, registry_file) &&
        !names_file_in(files_damaged_since(mark), registry_file))
      return {};
    if (!find_damage(registry_file,
                     hmac_sha256(registry.master_key, NativeKeyPurpose::registry, {})))
      return {};
    return {replace_unreadable_folder(registry, listed.error(), key->made)};
  }
  std::vector<std::string> told;
  for (const auto& dataset : *listed)
    if (auto text = set_aside_unreadable_dataset(registry, dataset, damaged))
      told.push_back(std::move(*text));
  if (holds_nothing(root, *listed))
    if (auto text = bring_back_into_empty(registry)) told.push_back(std::move(*text));
  return told;
}

}  // namespace corvane::native
