#pragma once
// The per-user secret store, standing in for the operating system's credential manager:
// the Secret Service (through libsecret) where a keyring runs, a folder of 0600 files
// where none does (CI, headless runs), and memory for unit tests. Entries are named by a
// service and an account, as credential managers name them.
//
// The console's keys live in one of the two real stores, and which one is remembered in
// a marker file beside the data ("credential-store"). Every later run uses that store
// only; when it cannot be reached the keys are unavailable with an error naming it, so
// no run ever looks in the other store and mints a second key there.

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
  // Whether the store holds any entry of this console.
  virtual CredentialResult<bool> has_entries() = 0;
  virtual std::string name() const = 0;
};

class MemoryCredentialStore final : public CredentialStore {
 public:
  CredentialResult<std::optional<crypto::SecureBytes>> read(std::string_view service,
                                                            std::string_view account) override;
  CredentialResult<bool> write(std::string_view service, std::string_view account,
                               crypto::ByteView secret) override;
  CredentialResult<bool> has_entries() override;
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
  CredentialResult<bool> has_entries() override;
  std::string name() const override { return "the credential files in " + folder_.string(); }
  std::filesystem::path entry_path(std::string_view service, std::string_view account) const;
  // Removes the temporary files a killed write left in the folder.
  void remove_stale_temp_files() const;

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
  CredentialResult<bool> has_entries() override;
  std::string name() const override { return "the Secret Service"; }

  // Whether a Secret Service answers on the session bus (DBUS_SESSION_BUS_ADDRESS set);
  // `why` receives the reason when it does not.
  static bool available(std::string* why = nullptr);
};

inline constexpr std::string_view k_credential_marker_file = "credential-store";
inline constexpr std::string_view k_marker_secret_service = "secret-service";
inline constexpr std::string_view k_marker_files = "file";

// The store that holds the console's keys, chosen on first use and remembered in
// `marker`:
// - a marker names the store to use; when that store cannot be reached, every call fails
//   (unavailable) with a text naming it and the marker;
// - without a marker, the store that already holds entries is chosen and remembered
//   (the Secret Service when both do, with a warning); when neither does, nothing is
//   chosen until the first write, which takes the Secret Service when it answers, else the
//   files, and records the choice before the entry is written;
// - a console that sealed keys before choices were recorded, with the files empty and the
//   Secret Service out of reach, kept them in the Secret Service: every call then fails
//   (unavailable) naming it, and nothing is chosen or written.
class RememberedCredentialStore final : public CredentialStore {
 public:
  struct Backends {
    // The Secret Service, or the reason it cannot be reached.
    std::function<Result<std::shared_ptr<CredentialStore>>()> secret_service;
    std::shared_ptr<CredentialStore> files;
    // Whether keys sealed under a credential store entry lie beside the data already.
    std::function<bool()> keys_sealed_before;
  };
  RememberedCredentialStore(std::filesystem::path marker, Backends backends)
      : marker_(std::move(marker)), backends_(std::move(backends)) {}

  CredentialResult<std::optional<crypto::SecureBytes>> read(std::string_view service,
                                                            std::string_view account) override;
  CredentialResult<bool> write(std::string_view service, std::string_view account,
                               crypto::ByteView secret) override;
  CredentialResult<bool> has_entries() override;
  std::string name() const override { return "remembered"; }

 private:
  // The chosen store; none while nothing is chosen yet.
  CredentialResult<std::shared_ptr<CredentialStore>> chosen_locked();
  CredentialResult<std::shared_ptr<CredentialStore>> choose_for_write_locked();
  CredentialResult<bool> remember_locked(std::string_view which);

  std::mutex mutex_;
  std::filesystem::path marker_;
  Backends backends_;
  std::shared_ptr<CredentialStore> chosen_;
};

// Opens the real store on first use, so that start-up makes no D-Bus call.
class LazyCredentialStore final : public CredentialStore {
 public:
  explicit LazyCredentialStore(
      std::function<CredentialResult<std::shared_ptr<CredentialStore>>()> open)
      : open_(std::move(open)) {}
  CredentialResult<std::optional<crypto::SecureBytes>> read(std::string_view service,
                                                            std::string_view account) override;
  CredentialResult<bool> write(std::string_view service, std::string_view account,
                               crypto::ByteView secret) override;
  CredentialResult<bool> has_entries() override;
  std::string name() const override { return "lazy"; }

 private:
  CredentialResult<std::shared_ptr<CredentialStore>> get();

  std::mutex mutex_;
  std::function<CredentialResult<std::shared_ptr<CredentialStore>>()> open_;
  std::shared_ptr<CredentialStore> store_;
};

// Whether a key file in `data_folder` is sealed under a credential store entry.
bool keys_sealed_in(const std::filesystem::path& data_folder);

// The user's credential store as the console uses it: the remembered choice between the
// Secret Service and the files in "<data folder>/credentials", with the marker in the
// data folder. Nothing is opened until the first call.
std::shared_ptr<CredentialStore> user_credential_store(const std::filesystem::path& data_folder);

}  // namespace corvane::groups
