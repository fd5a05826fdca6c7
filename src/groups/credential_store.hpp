#pragma once
// The per-user secret store, standing in for the operating system's credential manager:
// the Secret Service (through libsecret) where a keyring runs, a folder of 0600 files
// where none does (CI, headless runs), and memory for unit tests. Entries are named by a
// service and an account, as credential managers name them.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"

namespace corvane::groups {

struct CredentialError {
  bool unavailable = false;  // the store itself cannot be used (no keyring, folder unusable)
  std::string text;
};

template <class T>
using CredentialResult = Result<T, CredentialError>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The entry's secret text, or none when the entry does not exist.
  virtual CredentialResult<std::optional<crypto::SecureBytes>> read(std::string_view service,
                                                                    std::string_view account) = 0;
  // Creates or replaces the entry.
  virtual CredentialResult<bool> write(std::string_view service, std::string_view account,
                                       crypto::ByteView secret) = 0;
  virtual std::string name() const = 0;
};

class MemoryCredentialStore final : public CredentialStore {
 public:
  CredentialResult<std::optional<crypto::SecureBytes>> read(std::string_view service,
                                                            std::string_view account) override;
  CredentialResult<bool> write(std::string_view service, std::string_view account,
                               crypto::ByteView secret) override;
  std::string name() const override { return "memory"; }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, crypto::SecureBytes> entries_;
};

// One 0600 file per entry in a 0700 folder, written atomically.
class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  CredentialResult<std::optional<crypto::SecureBytes>> read(std::string_view service,
                                                            std::string_view account) override;
  CredentialResult<bool> write(std::string_view service, std::string_view account,
                               crypto::ByteView secret) override;
  std::string name() const override { return "file"; }
  std::filesystem::path entry_path(std::string_view service, std::string_view account) const;

 private:
  std::filesystem::path folder_;
};

// The Secret Service of the session bus. Fails with `unavailable` when no session bus or
// no Secret Service answers.
class SecretServiceStore final : public CredentialStore {
 public:
  CredentialResult<std::optional<crypto::SecureBytes>> read(std::string_view service,
                                                            std::string_view account) override;
  CredentialResult<bool> write(std::string_view service, std::string_view account,
                               crypto::ByteView secret) override;
  std::string name() const override { return "secret-service"; }

  // Whether a Secret Service answers on the session bus (DBUS_SESSION_BUS_ADDRESS set).
  static bool available();
};

// Opens the real store on first use, so that start-up makes no D-Bus call.
class LazyCredentialStore final : public CredentialStore {
 public:
  explicit LazyCredentialStore(std::function<std::shared_ptr<CredentialStore>()> open)
      : open_(std::move(open)) {}
  CredentialResult<std::optional<crypto::SecureBytes>> read(std::string_view service,
                                                            std::string_view account) override;
  CredentialResult<bool> write(std::string_view service, std::string_view account,
                               crypto::ByteView secret) override;
  std::string name() const override { return "lazy"; }

 private:
  std::shared_ptr<CredentialStore> get();

  std::mutex mutex_;
  std::function<std::shared_ptr<CredentialStore>()> open_;
  std::shared_ptr<CredentialStore> store_;
};

// The Secret Service when it answers, else the file store in `fallback_folder`.
std::shared_ptr<CredentialStore> open_user_credential_store(
    const std::filesystem::path& fallback_folder);

}  // namespace corvane::groups
