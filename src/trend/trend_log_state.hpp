#pragma once
// The trend-log state that every trend and history command shares: the history state,
// the lock that keeps long trend jobs from overlapping, the native export's lock, the
// import and export cancel flags, and the two local trend databases. Created once at
// start-up and managed by type; the databases stay closed until `init_trend_databases`.
//
// Lock order: `trend_job_lock` before `trend_log_store`; the two store mutexes are never
// held together. The store mutexes are short-held blocking mutexes (the CSV imports hold
// `trend_log_store` for their whole run).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <functional>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "trend/device_trend_store.hpp"
#include "trend/native_dataset_reader.hpp"
#include "trend/trend_log_db.hpp"

namespace corvane::history {
class HistoryState;
}

namespace corvane::trend {

inline constexpr char k_not_initialized[] =
    "Database not initialized. Call init_trend_log_db first.";
inline constexpr char k_device_store_not_initialized[] =
    "Device store not initialized. Call init_trend_log_db first.";

// A cancel flag that a blocking worker may keep after its command has moved on.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What file mode needs to know of one registered native dataset.
struct NativeDatasetSummary {
  std::string bundle_id;
  std::string source_alias;
  std::int64_t alarm_count = 0;
  std::int64_t audit_count = 0;
};
// The registered native datasets; the native dataset store fills this in when it opens.
using NativeDatasetLister = std::function<Result<std::vector<NativeDatasetSummary>>()>;
// Sets aside what of the native dataset store cannot be read and answers what the page is
// told; `damaged` names the files in which a failed command met damage (none at set-up).
// The native dataset store fills this in.
using NativeStoreCheck =
    std::function<std::vector<std::string>(std::span<const std::filesystem::path> damaged)>;

class TrendLogState {
 public:
  // `history`: the process's one history state (history/history_state.hpp), built with it.
  static std::shared_ptr<TrendLogState> create(std::shared_ptr<history::HistoryState> history);
  explicit TrendLogState(std::shared_ptr<history::HistoryState> history);

  history::HistoryState& history() const { return *history_; }
  const std::shared_ptr<history::HistoryState>& history_ptr() const { return history_; }

  // Held by CSV imports, clearing, the device trend import and the log exports.
  AsyncMutex& trend_job_lock() { return *trend_job_lock_; }
  // Taken without waiting by the native package export.
  AsyncMutex& native_export_lock() { return *native_export_lock_; }

  const CancelFlag& import_cancel() const { return import_cancel_; }

  // Each export has a cancel flag of its own, so that starting one export never clears
  // a cancel aimed at another. `begin_export` gives a fresh flag, clear, that
  // `cancel_exports` sets together with those of every other export still running.
  CancelFlag begin_export();
  void cancel_exports();

  // The writable trend-log database. `path` is where it lies, set by set-up; `store` is its
  // open connection, absent until set-up and while a file changed from outside could not be
  // opened anew (the next command tries again).
  struct LockedStore {
    std::unique_lock<std::mutex> lock;
    std::optional<TrendLogStore>& store;
    std::optional<std::filesystem::path>& path;
  };
  LockedStore lock_trend_log_store() {
    return {std::unique_lock(store_mutex_), trend_log_store_, trend_log_path_};
  }
  // Holds `store`, just opened by set-up, as the trend-log database from now on.
  void adopt_trend_log_store(TrendLogStore store);

  // The writable trend-log database as a command uses it: held, and open on the file now at
  // its path. When the file it has open is no longer the one there (moved away, deleted or
  // replaced from outside), it first lets that file go, so that a deleted file's room comes
  // back and nothing is written into a file moved away, then opens the file at the path
  // (creating it when nothing is there). A failed open leaves it let go; the next command
  // tries again. Errors: the not-initialized text, or "Failed to reopen the trend database: "
  // with the cause (for a folder that takes no writes, the folder and why) and, unless
  // another program holds the file locked, ". Free some space or check the folder's
  // permissions, then try again."
  class StoreInUse {
   public:
    TrendLogStore& store() { return *state_->trend_log_store_; }
    // The store on the file at the path again (as above), for a run that holds it from one
    // file to the next; after a failure there is no `store()` until it succeeds.
    Result<TrendLogStore*> at_path() { return state_->store_at_path(); }
    // The page's list of imported files was read from this database now. Its ids name the
    // same imports (`listed_here`) until the database is opened anew.
    void note_listed() { state_->listed_generation_ = store().generation(); }
    bool listed_here() const {
      return state_->listed_generation_ == state_->trend_log_store_->generation();
    }

   private:
    friend class TrendLogState;
    StoreInUse(std::unique_lock<std::mutex> lock, TrendLogState& state)
        : lock_(std::move(lock)), state_(&state) {}

    std::unique_lock<std::mutex> lock_;
    TrendLogState* state_;
  };
  Result<StoreInUse> use_trend_log_store();

  // Stores found unreadable, set aside and begun anew that the page has not been told of
  // yet: one text each, saying where the old file lies. `init_trend_log_db` tells them.
  void note_set_aside(std::string notice);
  std::vector<std::string> take_set_aside_notices();
  void set_native_store_check(NativeStoreCheck check);
  // What the check told; nothing until the native dataset store is set.
  std::vector<std::string> check_native_store(
      std::span<const std::filesystem::path> damaged = {}) const;

  // The native datasets file mode may show; none until the native dataset store is set.
  void set_native_datasets(NativeDatasetLister lister);
  Result<std::vector<NativeDatasetSummary>> native_datasets() const;
  // What file mode reads of a native dataset; null until the native dataset store is set.
  void set_native_dataset_reader(std::shared_ptr<NativeDatasetReader> reader);
  std::shared_ptr<NativeDatasetReader> native_dataset_reader() const;

  // The device trend store's path, absent until set-up.
  std::optional<DeviceTrendStore> device_store() const;
  void set_device_store(DeviceTrendStore store);

 private:
  std::shared_ptr<history::HistoryState> history_;
  std::shared_ptr<AsyncMutex> trend_job_lock_ = std::make_shared<AsyncMutex>();
  std::shared_ptr<AsyncMutex> native_export_lock_ = std::make_shared<AsyncMutex>();
  CancelFlag import_cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex exports_mutex_;
  std::vector<std::weak_ptr<std::atomic<bool>>> export_cancels_;
  // The store open on the file at its path, opened anew when it is not; `store_mutex_` held.
  Result<TrendLogStore*> store_at_path();

  std::mutex store_mutex_;
  std::optional<std::filesystem::path> trend_log_path_;
  std::optional<TrendLogStore> trend_log_store_;
  // The store (its generation) the page's list of imported files was last read from.
  std::optional<std::uint64_t> listed_generation_;
  std::mutex notices_mutex_;
  std::vector<std::string> set_aside_notices_;
  mutable std::mutex native_mutex_;
  NativeStoreCheck native_store_check_;
  NativeDatasetLister native_datasets_;
  std::shared_ptr<NativeDatasetReader> native_reader_;
  mutable std::mutex device_mutex_;
  std::optional<DeviceTrendStore> device_trend_store_;
};

// Opens both databases in `folder` unless both are set up already (a repeated call opens
// nothing anew; like every command it follows a trend-log file changed from outside, and
// answers that reopen's error when it fails): creates the folder,
// deletes a leftover "device_logs.sqlite" (a failure is a warning), opens
// "trend_logs.sqlite" and creates "device_trend.sqlite" empty. A database file in which the
// open meets damage is never written over: it is set aside under
// "<name>.unreadable-<UTC time>" (trend/damaged_store_files.hpp), noted for the page, and a
// new empty database is made in its place. On failure nothing held changes. Errors: "Failed
// to create app data dir: ", "Failed to initialize database: ", "Failed to initialize
// device store: ", each with the cause (with the system's reason for a file that cannot be
// reached, naming the file when it could not be set aside).
Status init_trend_databases(TrendLogState& state, const std::filesystem::path& folder);

// A copy of the device store's location, or the not-initialized text.
Result<DeviceTrendStore> device_trend_store_path(const TrendLogState& state);

// The clearing command's test for a connection SQLite no longer serves.
bool is_storage_reset_error(std::string_view text);
// A trend-server refusal of the unit's sign-in.
bool is_unauthorized_error(std::string_view text);

}  // namespace corvane::trend
