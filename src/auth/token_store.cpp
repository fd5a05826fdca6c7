/*
 * Keeps the device records and the console's uuid in memory and mirrors them to one sealed file.
 * Changes run under save_mutex_: they edit the map, write the whole store, and put the old entry
 * back if the write fails. Reads take only the short map or uuid locks once the store is loaded.
 * Saving is refused until a load has settled what is on disk, and a load that found no key is
 * repeated by later calls once the sealer is ready. Where locks nest, save_mutex_ is taken first.
 */
#include "auth/token_store.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "core/uuid.hpp"
#include "platform/atomic_file.hpp"
#include "platform/stale_temp_files.hpp"
#include "records/text_trim.hpp"

namespace corvane::auth {

namespace fs = std::filesystem;

namespace {

// Every computer whose identifier cannot be read hashes this same text and so gets the same
// fingerprint.
constexpr std::string_view k_fingerprint_fallback = "corvane-korbethimal-unknown-host";  // 32

bool only_white(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// Keeps an unreadable store for the operator instead of letting the next save replace it.
std::optional<fs::path> move_aside(const fs::path& path) {
  auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  fs::path aside = path;
  // The new name stays in the same folder with the time in milliseconds added, for example
  // ".unreadable-1700000000000", so files set aside at different times do not replace each other.
  aside += fmt::format(".unreadable-{}", stamp);
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) return std::nullopt;
  return aside;
}

}  // namespace

TokenStore::TokenStore(fs::path folder, std::shared_ptr<TokenSealer> sealer)
    : folder_(std::move(folder)), sealer_(std::move(sealer)) {}

TokenStoreLoad TokenStore::load() {
  platform::remove_stale_temp_files(folder_, [](std::string_view entry) {
    return platform::is_temporary_of(entry, k_token_store_file);
  });
  std::lock_guard save(save_mutex_);
  return load_locked();
}

void TokenStore::catch_up_locked() {
  // Does nothing before the first load() call, so get() on a store that was never loaded finds no
  // records and a put() fails.
  if (load_tried_ && !loaded_ && sealer_->ready()) (void)load_locked();
}

void TokenStore::catch_up() {
  // Both flags are atomic, so a loaded store passes here without waiting for a save that is
  // writing to disk. The check is repeated under the mutex, because another thread may have loaded
  // in between.
  if (loaded_ || !load_tried_) return;
  std::lock_guard save(save_mutex_);
  catch_up_locked();
}

// The caller holds save_mutex_. Memory is changed only after the text has been opened and parsed,
// so a failed load leaves the uuid and the records as they were.
TokenStoreLoad TokenStore::load_locked() {
  // Set before the key check, so that a start-up load without a key still lets catch_up_locked try
  // again later.
  load_tried_ = true;
  TokenStoreLoad report;
  if (!sealer_->ready()) {
    report.kind = TokenStoreLoad::Kind::not_initialized;
    report.message = std::string(k_token_store_not_initialized);
    return report;
  }
  std::ifstream in(path(), std::ios::binary);
  if (!in) {
    loaded_ = true;
    return report;
  }
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  std::string content = text.str();
  // A blank file counts as an empty store: the report keeps its default kind no_file, and saves
  // may replace the file.
  if (only_white(content)) {
    loaded_ = true;
    return report;
  }

  auto fail = [&](TokenStoreLoad::Kind kind, std::string message) {
    report.kind = kind;
    report.message = std::move(message);
    report.set_aside = move_aside(path());
    std::fprintf(stderr, "%s\n", report.message.c_str());
    if (report.set_aside) {
      std::fprintf(stderr, "[CorvaneAuth] unreadable token store kept as %s\n",
                   report.set_aside->string().c_str());
      // Saving is allowed only once the bad file is out of the way. If the rename failed, loaded_
      // stays false, saves keep failing, and the next access tries the load again.
      loaded_ = true;
    }
    return report;
  };

  std::string plaintext;
  auto first = content.find_first_not_of(" \t\r\n\v\f");
  if (content[first] == '{') {
    plaintext = content;  // a plaintext store loads as well; the next save seals it
  } else {
    auto opened = sealer_->open(content);
    if (!opened)
      return fail(TokenStoreLoad::Kind::decrypt_failed,
                  "[CorvaneAuth] token store decrypt failed: " + opened.error());
    plaintext = std::move(*opened);
  }
  auto parsed = records::from_text<AuthStoreFile>(plaintext);
  if (!parsed)
    return fail(TokenStoreLoad::Kind::parse_failed,
                "[CorvaneAuth] token store parse failed: " + parsed.error().text());
  {
    // The stored identity wins over one made up while the store could not be read.
    std::unique_lock lock(uuid_mutex_);
    // An empty uuid in the file does not clear one already made in this run.
    if (!parsed->korbethimal_uuid.empty()) uuid_ = parsed->korbethimal_uuid;
  }
  {
    std::lock_guard lock(map_mutex_);
    for (auto& d : parsed->devices) {
      // The key is copied before the record is moved from. If the file lists an address twice, the
      // later entry wins.
      auto key = d.ip;
      devices_[key] = std::move(d);
    }
  }
  loaded_ = true;
  report.kind = TokenStoreLoad::Kind::loaded;
  return report;
}

std::optional<StoredDeviceAuth> TokenStore::get(const std::string& ip) {
  catch_up();
  std::lock_guard lock(map_mutex_);
  auto it = devices_.find(ip);
  if (it == devices_.end()) return std::nullopt;
  return it->second;
}

bool TokenStore::has(const std::string& ip) {
  catch_up();
  std::lock_guard lock(map_mutex_);
  return devices_.contains(ip);
}

// The caller holds save_mutex_, which keeps two saves from writing at once. The data is copied
// under the short locks first, so readers are not held up by sealing or by the disk.
Status TokenStore::save_locked() {
  // Before a load has read (or set aside) the file, a save would replace it with less.
  if (!loaded_) return Err(std::string(k_token_store_not_initialized));
  AuthStoreFile file;
  {
    std::lock_guard lock(map_mutex_);
    for (const auto& [ip, d] : devices_) file.devices.push_back(d);
  }
  {
    std::shared_lock lock(uuid_mutex_);
    file.korbethimal_uuid = uuid_;
  }
  auto sealed = sealer_->seal(records::to_compact(file));
  if (!sealed) return Err(sealed.error());
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return Err(ec.message());
  // The file is replaced as a whole, and mode 0600 leaves it readable and writable by its owner
  // only.
  return platform::write_file_atomically(
      path(), *sealed,
      {.mode = 0600, .temp_name = k_token_store_temp_file, .stage_prefixes = true});
}

Status TokenStore::put(StoredDeviceAuth record) {
  std::lock_guard save(save_mutex_);
  catch_up_locked();
  // Remembered for the undo: if the save fails, an overwritten record is put back, while a newly
  // added one is erased.
  std::optional<StoredDeviceAuth> previous;
  auto key = record.ip;
  {
    std::lock_guard lock(map_mutex_);
    if (auto it = devices_.find(key); it != devices_.end()) previous = it->second;
    devices_[key] = std::move(record);
  }
  auto saved = save_locked();
  if (!saved) {
    std::lock_guard lock(map_mutex_);
    if (previous) {
      devices_[key] = std::move(*previous);
    } else {
      devices_.erase(key);
    }
  }
  return saved;
}

Status TokenStore::remove(const std::string& ip) {
  std::lock_guard save(save_mutex_);
  catch_up_locked();
  std::optional<StoredDeviceAuth> taken;
  {
    std::lock_guard lock(map_mutex_);
    if (auto it = devices_.find(ip); it != devices_.end()) {
      taken = std::move(it->second);
      devices_.erase(it);
    }
  }
  // The store is saved even when the address had no record, so removing an unknown address can
  // still return a save error.
  auto saved = save_locked();
  if (!saved && taken) {
    std::lock_guard lock(map_mutex_);
    devices_[ip] = std::move(*taken);
  }
  return saved;
}

Status TokenStore::rotate(const std::string& ip, const std::string& device_token,
                          const std::optional<std::string>& expires_at) {
  std::lock_guard save(save_mutex_);
  catch_up_locked();
  StoredDeviceAuth before;
  {
    std::lock_guard lock(map_mutex_);
    auto it = devices_.find(ip);
    if (it == devices_.end()) return Err(std::string("No stored device token to rotate"));
    before = it->second;
    it->second.device_token = device_token;
    // Without a new expiry the old one stays beside the new token.
    if (expires_at) it->second.device_expires_at = *expires_at;
  }
  auto saved = save_locked();
  if (!saved) {
    std::lock_guard lock(map_mutex_);
    devices_[ip] = std::move(before);
  }
  return saved;
}

std::string TokenStore::get_or_create_korbethimal_uuid() {
  {
    std::shared_lock lock(uuid_mutex_);
    if (!uuid_.empty()) return uuid_;
  }
  std::lock_guard save(save_mutex_);
  // The file may hold an identity that could not be read earlier, so it is loaded before a new one
  // is made. The second check then finds it, or finds one that another thread made while this one
  // waited.
  catch_up_locked();
  {
    std::unique_lock lock(uuid_mutex_);
    if (!uuid_.empty()) return uuid_;
    uuid_ = new_uuid_v4();
  }
  (void)save_locked();  // a failed save keeps the uuid for this run only
  std::shared_lock lock(uuid_mutex_);
  return uuid_;
}

std::string client_fingerprint_of(const std::optional<std::string>& machine_id) {
  // Only an absent identifier selects the fallback. The digest's 32 bytes become 64 hex
  // characters.
  std::string_view source = machine_id ? std::string_view(*machine_id) : k_fingerprint_fallback;
  auto digest = crypto::sha256(
      crypto::ByteView(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
  return hex_encode(digest);
}

std::optional<std::string> read_machine_id() {
  std::ifstream in("/etc/machine-id");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  auto trimmed = records::trim_white_space(line);
  // A blank first line is reported as absent, so that client_fingerprint_of uses its fallback
  // text.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace corvane::auth
