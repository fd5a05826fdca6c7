/*
 * Stores secrets under a service and account pair, in memory or in a folder of private files, and
 * settles which real store a data folder uses. LazyCredentialStore and RememberedCredentialStore
 * hold no entries themselves: they pick a store under their mutex and forward the call to it.
 * RememberedCredentialStore goes by its cached pointer first, then by the marker file, then by
 * asking both stores whether they hold entries; a write that finds no choice makes one. A new
 * choice is written to the marker before it is cached, so a choice in use is also on disk.
 */
#include "groups/credential_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "groups/groups_key.hpp"
#include "groups/key_sealer.hpp"
#include "groups/text_util.hpp"
#include "platform/atomic_file.hpp"
#include "platform/stale_temp_files.hpp"
#include "platform/whole_file.hpp"

namespace corvane::groups {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_entry_suffix = ".secret";

// Accepts exactly 64 lower-case hex digits followed by the suffix, 71 characters in all. The
// length test comes first because the digit scan reads 64 characters without looking for the end.
bool is_entry_name(std::string_view name) {
  if (name.size() != 64 + k_entry_suffix.size() || !name.ends_with(k_entry_suffix)) return false;
  return std::all_of(name.begin(), name.begin() + 64,
                     [](char c) { return hex_digit_value(c) >= 0 && !(c >= 'A' && c <= 'F'); });
}

const platform::AtomicWriteOptions k_private_write{.mode = 0600, .stage_prefixes = true};

}  // namespace

CredentialResult<std::optional<crypto::SecureBytes>> MemoryCredentialStore::read(
    std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::optional<crypto::SecureBytes>();
  return std::optional<crypto::SecureBytes>(it->second.clone());
}

CredentialResult<bool> MemoryCredentialStore::write(std::string_view service,
                                                    std::string_view account,
                                                    crypto::ByteView secret) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign({std::string(service), std::string(account)},
                            crypto::SecureBytes(secret));
  return true;
}

CredentialResult<bool> MemoryCredentialStore::has_entries() {
  std::lock_guard lock(mutex_);
  return !entries_.empty();
}

fs::path FileCredentialStore::entry_path(std::string_view service, std::string_view account) const {
  // Hashed names keep service and account texts out of the file system.
  crypto::Sha256 h;
  h.update(crypto::as_bytes(service));
  // The zero byte marks where the service ends: without it ("ab", "c") and ("a", "bc") would both
  // hash "abc" and share one file. The length 1 is given because a view made from the bare literal
  // would be empty.
  h.update(crypto::as_bytes(std::string_view("\0", 1)));
  h.update(crypto::as_bytes(account));
  const auto digest = h.finish();
  return folder_ / (hex_encode(digest) + std::string(k_entry_suffix));
}

CredentialResult<std::optional<crypto::SecureBytes>> FileCredentialStore::read(
    std::string_view service, std::string_view account) {
  const fs::path path = entry_path(service, account);
  std::error_code ec;
  // A missing file is the normal answer none; only a failed check, such as a folder that may not
  // be searched, marks the store unavailable.
  if (!fs::exists(path, ec)) {
    if (ec) return Err(CredentialError{true, ec.message()});
    return std::optional<crypto::SecureBytes>();
  }
  auto content = platform::read_whole_file(path);
  // The entry exists but did not load, so this is an error and not none, which would read as a
  // secret never written.
  if (!content) return Err(CredentialError{false, content.error()});
  crypto::SecureBytes secret = crypto::SecureBytes::from_text(*content);
  // The buffer filled from the file is overwritten once `secret` has its own copy.
  crypto::secure_wipe(content->data(), content->size());
  return std::optional<crypto::SecureBytes>(std::move(secret));
}

CredentialResult<bool> FileCredentialStore::write(std::string_view service,
                                                  std::string_view account,
                                                  crypto::ByteView secret) {
  std::error_code ec;
  // Makes the folder on the first write; an existing folder sets no error. A folder that cannot be
  // made marks the store unavailable, while a failed file write below does not.
  fs::create_directories(folder_, ec);
  if (ec) return Err(CredentialError{true, ec.message()});
  ::chmod(folder_.c_str(), 0700);
  const std::string_view text(reinterpret_cast<const char*>(secret.data()), secret.size());
  if (auto st =
          platform::write_file_atomically(entry_path(service, account), text, k_private_write);
      !st) {
    return Err(CredentialError{false, st.error()});
  }
  return true;
}

CredentialResult<bool> FileCredentialStore::has_entries() {
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) {
    // The folder is made by the first write, so its absence means no entries.
    if (ec == std::errc::no_such_file_or_directory) return false;
    return Err(CredentialError{true, ec.message()});
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err(CredentialError{true, ec.message()});
    if (is_entry_name(it->path().filename().string())) return true;
  }
  return false;
}

// Cuts the would-be target out of a name and lets is_temporary_of judge the pair. With a leading
// dot the target is characters 1 to 71, otherwise 0 to 70; a name whose target is not an entry
// name is refused.
void FileCredentialStore::remove_stale_temp_files() const {
  platform::remove_stale_temp_files(folder_, [](std::string_view entry) {
    // "<64 hex>.secret" is the target of every temporary name in this folder.
    const std::size_t at = entry.starts_with('.') ? 1 : 0;
    if (entry.size() < at + 64 + k_entry_suffix.size()) return false;
    const std::string_view target = entry.substr(at, 64 + k_entry_suffix.size());
    return is_entry_name(target) && platform::is_temporary_of(entry, target);
  });
}

// Opening happens under the mutex, so concurrent first calls share one store. A failed open is not
// kept, and the next call tries again.
CredentialResult<std::shared_ptr<CredentialStore>> LazyCredentialStore::get() {
  std::lock_guard lock(mutex_);
  if (!store_) {
    auto opened = open_();
    if (!opened) return Err(opened.error());
    store_ = std::move(*opened);
  }
  return store_;
}

CredentialResult<std::optional<crypto::SecureBytes>> LazyCredentialStore::read(
    std::string_view service, std::string_view account) {
  auto store = get();
  if (!store) return Err(store.error());
  return (*store)->read(service, account);
}

CredentialResult<bool> LazyCredentialStore::write(std::string_view service,
                                                  std::string_view account,
                                                  crypto::ByteView secret) {
  auto store = get();
  if (!store) return Err(store.error());
  return (*store)->write(service, account, secret);
}

CredentialResult<bool> LazyCredentialStore::has_entries() {
  auto store = get();
  if (!store) return Err(store.error());
  return (*store)->has_entries();
}

// The caller must hold `mutex_`, and sets `chosen_` only after this succeeds. The line feed added
// here is trimmed off again in chosen_locked.
CredentialResult<bool> RememberedCredentialStore::remember_locked(std::string_view which) {
  if (auto st =
          platform::write_file_atomically(marker_, std::string(which) + "\n", k_private_write);
      !st) {
    return Err(CredentialError{true, fmt::format("cannot record the credential store in {}: {}",
                                                 marker_.string(), st.error())});
  }
  return true;
}

// Call with `mutex_` held. A null pointer inside a successful result means that nothing is chosen
// yet, which callers must tell apart from an error. Errors leave `chosen_` empty, so the next call
// takes the whole decision again.
CredentialResult<std::shared_ptr<CredentialStore>> RememberedCredentialStore::chosen_locked() {
  if (chosen_) return chosen_;
  auto content = platform::read_whole_file(marker_);
  if (content) {
    const std::string_view which = trim_ascii(*content);
    if (which == k_marker_files) {
      chosen_ = backends_.files;
      return chosen_;
    }
    if (which == k_marker_secret_service) {
      auto service = backends_.secret_service();
      if (!service) {
        return Err(CredentialError{
            true, fmt::format("this console's keys are kept in the Secret Service (as {} "
                              "records), which is not available: {}",
                              marker_.string(), service.error())});
      }
      chosen_ = std::move(*service);
      return chosen_;
    }
    // A marker that is blank after trimming ends up here too; it is not taken as no choice
    // recorded.
    return Err(CredentialError{
        true, fmt::format("{} names an unknown credential store '{}'", marker_.string(), which)});
  }
  // Only an absent marker may lead on to the search below. One that is there but unreadable could
  // name either store, and guessing might switch stores.
  if (platform::file_exists(marker_)) {
    return Err(CredentialError{
        true, fmt::format("cannot read {}: {}", marker_.string(), content.error())});
  }
  // No choice recorded yet: take the store that already holds this console's entries.
  auto files_held = backends_.files->has_entries();
  if (!files_held) return Err(files_held.error());
  // A failure here is not returned at once, because entries in the files can still settle the
  // choice; the reason is kept for the last error below.
  auto service = backends_.secret_service();
  bool service_held = false;
  if (service) {
    auto held = (*service)->has_entries();
    service_held = held && *held;
  }
  if (service_held) {
    if (*files_held) {
      say_err(
          "[ENCRYPTION] Keys found both in the Secret Service and in {}; using the Secret "
          "Service, the other entries are left untouched",
          backends_.files->name());
    }
    if (auto st = remember_locked(k_marker_secret_service); !st) return Err(st.error());
    chosen_ = std::move(*service);
    return chosen_;
  }
  if (*files_held) {
    if (auto st = remember_locked(k_marker_files); !st) return Err(st.error());
    chosen_ = backends_.files;
    return chosen_;
  }
  // Sealed keys whose entry is in neither store we can see: an earlier version kept it in
  // the Secret Service. Making one in the files would lose what that key opens.
  if (!service && backends_.keys_sealed_before && backends_.keys_sealed_before()) {
    return Err(CredentialError{
        true, fmt::format("this console's keys are kept in the Secret Service, which is not "
                          "available: {}",
                          service.error())});
  }
  // Nothing is recorded, so merely reading from a fresh data folder leaves the choice open for the
  // first write.
  return std::shared_ptr<CredentialStore>();
}

// Call with `mutex_` held. Where chosen_locked may succeed with a null pointer, this goes on to
// make and record a choice, so write can use the result directly.
CredentialResult<std::shared_ptr<CredentialStore>>
RememberedCredentialStore::choose_for_write_locked() {
  auto chosen = chosen_locked();
  if (!chosen || *chosen) return chosen;
  // The first entry ever: the choice is recorded before the entry is written, so a later
  // run never looks for it elsewhere.
  auto service = backends_.secret_service();
  const bool use_service = service.has_value();
  if (auto st = remember_locked(use_service ? k_marker_secret_service : k_marker_files); !st) {
    return Err(st.error());
  }
  chosen_ = use_service ? std::move(*service) : backends_.files;
  return chosen_;
}

CredentialResult<std::optional<crypto::SecureBytes>> RememberedCredentialStore::read(
    std::string_view service, std::string_view account) {
  std::shared_ptr<CredentialStore> store;
  {
    std::lock_guard lock(mutex_);
    auto chosen = chosen_locked();
    if (!chosen) return Err(chosen.error());
    // Moves the result's copy of the shared pointer, leaving `chosen_` set. The store call then
    // runs outside the lock, and other callers need not wait for it.
    store = std::move(*chosen);
  }
  if (!store) return std::optional<crypto::SecureBytes>();
  return store->read(service, account);
}

CredentialResult<bool> RememberedCredentialStore::write(std::string_view service,
                                                        std::string_view account,
                                                        crypto::ByteView secret) {
  // Unlike in read, the lock is held through the store's own write, so writes through this object
  // run one at a time.
  std::lock_guard lock(mutex_);
  auto chosen = choose_for_write_locked();
  if (!chosen) return Err(chosen.error());
  return (*chosen)->write(service, account, secret);
}

CredentialResult<bool> RememberedCredentialStore::has_entries() {
  std::shared_ptr<CredentialStore> store;
  {
    std::lock_guard lock(mutex_);
    auto chosen = chosen_locked();
    if (!chosen) return Err(chosen.error());
    store = std::move(*chosen);
  }
  if (!store) return false;
  return store->has_entries();
}

// A missing or unreadable file counts as not sealed, so the answer is true only for content that
// was seen.
bool keys_sealed_in(const fs::path& data_folder) {
  for (const auto name : {k_group_key_file, k_legacy_key_copy_file}) {
    auto content = platform::read_whole_file(data_folder / name);
    if (content && is_sealed_key_content(*content)) return true;
  }
  return false;
}

std::shared_ptr<CredentialStore> user_credential_store(const fs::path& data_folder) {
  RememberedCredentialStore::Backends backends;
  backends.files = std::make_shared<FileCredentialStore>(data_folder / "credentials");
  backends.secret_service = []() -> Result<std::shared_ptr<CredentialStore>> {
    std::string why;
    if (!SecretServiceStore::available(&why)) return Err(why);
    return std::shared_ptr<CredentialStore>(std::make_shared<SecretServiceStore>());
  };
  // The folder is captured by value because this runs later, when the reference parameter may be
  // gone.
  backends.keys_sealed_before = [data_folder] { return keys_sealed_in(data_folder); };
  return std::make_shared<RememberedCredentialStore>(data_folder / k_credential_marker_file,
                                                     std::move(backends));
}

}  // namespace corvane::groups
