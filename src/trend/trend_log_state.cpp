#include "trend/trend_log_state.hpp"

#include <system_error>

#include "core/logging.hpp"
#include "platform/folder_writes.hpp"
#include "trend/damaged_store_files.hpp"

namespace corvane::trend {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_commands_target = "app_lib::trend_logs::commands";

// SQLite's text does not tell a read-only folder or a full disk: `text` followed by the
// folder of `path` and why it takes no writes, when it does not.
std::string with_folder_cause(std::string text, const fs::path& path) {
  const auto folder = path.parent_path();
  if (auto cause = platform::why_folder_takes_no_writes(folder))
    text += ": " + folder.string() + ": " + *cause;
  return text;
}

// Opens a database with `open`. When that fails having met damage in the file (in its
// header, its schema or any page the open reads) that the file still shows, the file is set
// aside and `open` makes a new one in its place; the page is told through `state`. Any other
// failure (a lock, a read-only folder, a full disk) leaves the file as it is.
template <class Open>
auto open_setting_aside(TrendLogState& state, const fs::path& path, std::string_view what,
                        Open open) -> decltype(open()) {
  const auto mark = damage_mark();
  auto opened = open();
  if (opened) return opened;
  const auto damage =
      names_file_in(files_damaged_since(mark), path) ? find_damage(path) : std::nullopt;
  if (!damage) return Err(with_folder_cause(std::move(opened).error(), path));
  auto aside = set_damaged_file_aside(path, what, *damage);
  if (!aside.moved) return Err(std::move(aside.text));
  // Told even when the new one cannot be made yet: a later set-up makes it.
  state.note_set_aside(std::move(aside.text));
  return open();
}

// The legacy device log store of earlier versions; nothing reads it any more.
void remove_legacy_device_log_store(const fs::path& folder) {
  std::error_code error;
  fs::remove(folder / "device_logs.sqlite", error);
  if (error && error != std::errc::no_such_file_or_directory)
    log::warn(k_commands_target, "Unable to remove legacy device log store: {}", error.message());
}

}  // namespace

TrendLogState::TrendLogState(std::shared_ptr<history::HistoryState> history)
    : history_(std::move(history)) {}

std::shared_ptr<TrendLogState> TrendLogState::create(
    std::shared_ptr<history::HistoryState> history) {
  return std::make_shared<TrendLogState>(std::move(history));
}

CancelFlag TrendLogState::begin_export() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(exports_mutex_);
  std::erase_if(export_cancels_, [](const auto& weak) { return weak.expired(); });
  export_cancels_.push_back(flag);
  return flag;
}

void TrendLogState::cancel_exports() {
  std::lock_guard lock(exports_mutex_);
  for (const auto& weak : export_cancels_)
    if (auto flag = weak.lock()) flag->store(true);
}

void TrendLogState::adopt_trend_log_store(TrendLogStore store) {
  std::lock_guard lock(store_mutex_);
  // At the first set-up the page holds no id from an earlier database.
  if (!trend_log_path_) listed_generation_ = store.generation();
  trend_log_path_ = store.path();
  trend_log_store_ = std::move(store);
}

Result<TrendLogStore*> TrendLogState::store_at_path() {
  if (!trend_log_path_) return Err(std::string(k_not_initialized));
  if (trend_log_store_ && trend_log_store_->holds_file_at_path()) return &*trend_log_store_;
  if (trend_log_store_) {
    // Closed before anything opens at the path: a deleted file's room comes back only once
    // nothing holds it, and a file moved away keeps its write-ahead log as it is.
    trend_log_store_->connection().leave_wal_on_close();
    trend_log_store_.reset();
  }
  auto opened = open_trend_db(*trend_log_path_);
  if (!opened) {
    const StoreError& error = opened.error();
    auto text = with_folder_cause("Failed to reopen the trend database: " + error.message,
                                  *trend_log_path_);
    const bool locked =
        error.kind == StoreErrorKind::database && SqliteError{error.sqlite_code, {}}.is_busy();
    if (!locked) text += ". Free some space or check the folder's permissions, then try again.";
    return Err(std::move(text));
  }
  trend_log_store_ = std::move(*opened);
  return &*trend_log_store_;
}

Result<TrendLogState::StoreInUse> TrendLogState::use_trend_log_store() {
  std::unique_lock lock(store_mutex_);
  if (auto store = store_at_path(); !store) return Err(std::move(store).error());
  return StoreInUse(std::move(lock), *this);
}

void TrendLogState::note_set_aside(std::string notice) {
  std::lock_guard lock(notices_mutex_);
  set_aside_notices_.push_back(std::move(notice));
}

std::vector<std::string> TrendLogState::take_set_aside_notices() {
  std::lock_guard lock(notices_mutex_);
  return std::exchange(set_aside_notices_, {});
}

void TrendLogState::set_native_store_check(NativeStoreCheck check) {
  std::lock_guard lock(native_mutex_);
  native_store_check_ = std::move(check);
}

std::vector<std::string> TrendLogState::check_native_store(
    std::span<const std::filesystem::path> damaged) const {
  NativeStoreCheck check;
  {
    std::lock_guard lock(native_mutex_);
    check = native_store_check_;
  }
  if (!check) return {};
  return check(damaged);
}

void TrendLogState::set_native_datasets(NativeDatasetLister lister) {
  std::lock_guard lock(native_mutex_);
  native_datasets_ = std::move(lister);
}

Result<std::vector<NativeDatasetSummary>> TrendLogState::native_datasets() const {
  NativeDatasetLister lister;
  {
    std::lock_guard lock(native_mutex_);
    lister = native_datasets_;
  }
  if (!lister) return std::vector<NativeDatasetSummary>{};
  return lister();
}

void TrendLogState::set_native_dataset_reader(std::shared_ptr<NativeDatasetReader> reader) {
  std::lock_guard lock(native_mutex_);
  native_reader_ = std::move(reader);
}

std::shared_ptr<NativeDatasetReader> TrendLogState::native_dataset_reader() const {
  std::lock_guard lock(native_mutex_);
  return native_reader_;
}

std::optional<DeviceTrendStore> TrendLogState::device_store() const {
  std::lock_guard lock(device_mutex_);
  return device_trend_store_;
}

void TrendLogState::set_device_store(DeviceTrendStore store) {
  std::lock_guard lock(device_mutex_);
  device_trend_store_ = std::move(store);
}

Status init_trend_databases(TrendLogState& state, const fs::path& folder) {
  {
    auto held = state.lock_trend_log_store();
    const bool set_up = held.path.has_value();
    held.lock.unlock();
    if (set_up && state.device_store()) {
      if (auto in_use = state.use_trend_log_store(); !in_use) return Err(std::move(in_use).error());
      return {};
    }
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Err("Failed to create app data dir: " + error.message());
  remove_legacy_device_log_store(folder);
  const fs::path store_path = folder / "trend_logs.sqlite";
  auto store = open_setting_aside(state, store_path, "The trend database",
                                  [&store_path]() -> Result<TrendLogStore> {
                                    auto opened = open_trend_db(store_path);
                                    if (!opened) return Err(std::move(opened).error().message);
                                    return std::move(opened).value();
                                  });
  if (!store) return Err("Failed to initialize database: " + store.error());
  const fs::path device_path = folder / k_device_trend_file_name;
  auto device = open_setting_aside(state, device_path, "The device trend store", [&device_path] {
    return init_device_trend_schema(device_path);
  });
  if (!device) return Err("Failed to initialize device store: " + device.error());
  state.adopt_trend_log_store(std::move(*store));
  state.set_device_store(std::move(*device));
  return {};
}

Result<DeviceTrendStore> device_trend_store_path(const TrendLogState& state) {
  auto store = state.device_store();
  if (!store) return Err(std::string(k_device_store_not_initialized));
  return *store;
}

bool is_storage_reset_error(std::string_view text) {
  return text.find("Out of Memory Error") != std::string_view::npos ||
         text.find("database has been invalidated because of a previous fatal error") !=
             std::string_view::npos;
}

bool is_unauthorized_error(std::string_view text) {
  return text.find("HTTP 401") != std::string_view::npos;
}

}  // namespace corvane::trend
