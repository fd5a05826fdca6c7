#include "groups/credential_store.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "groups/atomic_file.hpp"

namespace corvane::groups {

namespace fs = std::filesystem;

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

fs::path FileCredentialStore::entry_path(std::string_view service, std::string_view account) const {
  // Hashed names keep service and account texts out of the file system.
  crypto::Sha256 h;
  h.update(crypto::as_bytes(service));
  h.update(crypto::as_bytes(std::string_view("\0", 1)));
  h.update(crypto::as_bytes(account));
  const auto digest = h.finish();
  return folder_ / (hex_encode(digest) + ".secret");
}

CredentialResult<std::optional<crypto::SecureBytes>> FileCredentialStore::read(
    std::string_view service, std::string_view account) {
  const fs::path path = entry_path(service, account);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec) return Err(CredentialError{true, ec.message()});
    return std::optional<crypto::SecureBytes>();
  }
  auto content = read_whole_file(path);
  if (!content) return Err(CredentialError{false, content.error()});
  crypto::SecureBytes secret = crypto::SecureBytes::from_text(*content);
  crypto::secure_wipe(content->data(), content->size());
  return std::optional<crypto::SecureBytes>(std::move(secret));
}

CredentialResult<bool> FileCredentialStore::write(std::string_view service,
                                                  std::string_view account,
                                                  crypto::ByteView secret) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return Err(CredentialError{true, ec.message()});
  ::chmod(folder_.c_str(), 0700);
  const std::string_view text(reinterpret_cast<const char*>(secret.data()), secret.size());
  if (auto st = replace_file_atomically(entry_path(service, account), text, "write", 0600); !st) {
    return Err(CredentialError{false, st.error()});
  }
  return true;
}

std::shared_ptr<CredentialStore> LazyCredentialStore::get() {
  std::lock_guard lock(mutex_);
  if (!store_) store_ = open_();
  return store_;
}

CredentialResult<std::optional<crypto::SecureBytes>> LazyCredentialStore::read(
    std::string_view service, std::string_view account) {
  auto store = get();
  if (!store) return Err(CredentialError{true, "no user credential store"});
  return store->read(service, account);
}

CredentialResult<bool> LazyCredentialStore::write(std::string_view service,
                                                  std::string_view account,
                                                  crypto::ByteView secret) {
  auto store = get();
  if (!store) return Err(CredentialError{true, "no user credential store"});
  return store->write(service, account, secret);
}

std::shared_ptr<CredentialStore> open_user_credential_store(const fs::path& fallback_folder) {
  if (SecretServiceStore::available()) return std::make_shared<SecretServiceStore>();
  return std::make_shared<FileCredentialStore>(fallback_folder);
}

}  // namespace corvane::groups
