#pragma once
// The console's encrypted token store "corvane_auth.tokensdb.enc": per unit address the
// device token the unit granted, with the fingerprint it was registered with, and the
// console's own identity towards units (the korbethimal uuid). Memory is the truth during
// a run; every change is saved at once and undone when the save fails.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "records/record.hpp"

namespace corvane::auth {

struct StoredDeviceAuth {
  std::string ip;
  std::string device_token;
  std::string client_fingerprint;
  std::string username;
  std::string device_expires_at;
  bool operator==(const StoredDeviceAuth&) const = default;
};

struct AuthStoreFile {
  std::string korbethimal_uuid;
  std::vector<StoredDeviceAuth> devices;
};

inline auto describe_record(std::type_identity<StoredDeviceAuth>) {
  using T = StoredDeviceAuth;
  using records::field;
  return records::record<T>("StoredDeviceAuth", field("ip", &T::ip),
                            field("device_token", &T::device_token),
                            field("client_fingerprint", &T::client_fingerprint),
                            field("username", &T::username).defaulted(),
                            field("device_expires_at", &T::device_expires_at).defaulted());
}

inline auto describe_record(std::type_identity<AuthStoreFile>) {
  using T = AuthStoreFile;
  using records::field;
  return records::record<T>("AuthStoreFile",
                            field("korbethimal_uuid", &T::korbethimal_uuid).defaulted(),
                            field("devices", &T::devices).defaulted());
}

// Seals the store's JSON text for the disk and opens it again. In the console this is
// the groups-data envelope under the groups key, shared with the groups file.
class TokenSealer {
 public:
  virtual ~TokenSealer() = default;
  // Whether the key is there: without it the store is not initialized, and a file on
  // disk is neither read nor replaced.
  virtual bool ready() const { return true; }
  virtual Result<std::string> seal(const std::string& plaintext) = 0;
  virtual Result<std::string> open(const std::string& sealed) = 0;
};

inline constexpr const char* k_token_store_file = "corvane_auth.tokensdb.enc";
inline constexpr const char* k_token_store_temp_file = "corvane_auth.tokensdb.enc.tmp";
inline constexpr std::string_view k_token_store_not_initialized =
    "corvane-auth store not initialized";

// What a load found. A file that does not decrypt or parse under the right key is moved
// aside (never overwritten by an empty store): `set_aside` names where it went. While the
// key is missing the store is `not_initialized`: the file stays untouched, saves fail
// with "corvane-auth store not initialized", and the load runs again once the key is
// there.
struct TokenStoreLoad {
  enum class Kind { not_initialized, no_file, loaded, decrypt_failed, parse_failed };
  Kind kind = Kind::no_file;
  std::string message;
  std::optional<std::filesystem::path> set_aside;
};

class TokenStore {
 public:
  // `folder` is the application data folder; created when missing at the first save.
  TokenStore(std::filesystem::path folder, std::shared_ptr<TokenSealer> sealer);

  // The start-up load; it also removes the temporary files a killed save left behind.
  TokenStoreLoad load();
  std::filesystem::path path() const { return folder_ / k_token_store_file; }

  std::optional<StoredDeviceAuth> get(const std::string& ip);
  bool has(const std::string& ip);
  // Errors: "corvane-auth store not initialized", the sealer's text, "write tmp failed:
  // {}", "atomic rename failed: {}"; the change is then undone.
  Status put(StoredDeviceAuth record);
  Status remove(const std::string& ip);
  Status rotate(const std::string& ip, const std::string& device_token,
                const std::optional<std::string>& expires_at);
  // Created on first use and saved; a failed save keeps it in memory for this run.
  std::string get_or_create_korbethimal_uuid();

 private:
  TokenStoreLoad load_locked();
  // Loads once the key has come, for a store whose start-up load found none.
  void catch_up_locked();
  void catch_up();
  Status save_locked();

  std::filesystem::path folder_;
  std::shared_ptr<TokenSealer> sealer_;
  mutable std::mutex map_mutex_;
  std::map<std::string, StoredDeviceAuth> devices_;
  mutable std::shared_mutex uuid_mutex_;
  std::string uuid_;
  std::mutex save_mutex_;
  // Set by the load that made saving safe: no file, a file read, or one set aside.
  std::atomic<bool> loaded_{false};
  std::atomic<bool> load_tried_{false};
};

// Lower-case hex SHA-256 of the machine identifier, or of a fixed fallback text when
// `machine_id` is empty (it could not be read).
std::string client_fingerprint_of(const std::optional<std::string>& machine_id);
// The identifier of this computer (/etc/machine-id on this platform), trimmed.
std::optional<std::string> read_machine_id();

}  // namespace corvane::auth
