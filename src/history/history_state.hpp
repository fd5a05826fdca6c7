#pragma once
// The process's one manager of device history, `HistoryState`: the two permits that bound
// history database work, the loads per device and kind, the latest completed device, the
// open queries, the recent cancels and the workspace on disk.
//
// The workspace is one session folder per process run in the history data folder, owned
// through an exclusive SQLite lock on a lock file beside it. A session folder whose lock
// nobody holds belongs to a process that ended without cleaning up; the next claim
// removes it. Each import's database lives in the session folder and is deleted with its
// companion files as soon as nothing refers to it; the session folder goes when the
// workspace is released.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "core/async_semaphore.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "records/history/history_page.hpp"

namespace corvane::history {

inline constexpr std::string_view k_history_target = "app_lib::trend_logs::history";

// The folder of one process run's history databases and its ownership lock file.
class HistoryWorkspace {
 public:
  // A new record for `root` with a fresh session name; touches no file.
  static std::shared_ptr<HistoryWorkspace> create(std::filesystem::path root);
  // Releases the workspace: an owned session folder and its lock file are removed.
  ~HistoryWorkspace();
  HistoryWorkspace(const HistoryWorkspace&) = delete;
  HistoryWorkspace& operator=(const HistoryWorkspace&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // root / "session-<uuid>"
  const std::filesystem::path& session_dir() const { return session_dir_; }
  // root / "session-<uuid>.lock.sqlite", beside the folder
  const std::filesystem::path& lock_path() const { return lock_path_; }
  bool owned() const;

 private:
  explicit HistoryWorkspace(std::filesystem::path root);
  friend Status claim_history_workspace(HistoryWorkspace& workspace);

  std::filesystem::path root_;
  std::filesystem::path session_dir_;
  std::filesystem::path lock_path_;
  mutable std::mutex ownership_mutex_;
  std::optional<Database> ownership_;  // the connection holding the exclusive lock
};

// Makes sure this process owns the workspace on disk: removes abandoned session folders of
// ended processes, then creates the lock file, locks it and creates the session folder.
// Does nothing when already owned. Blocking; errors begin "History database: ".
Status claim_history_workspace(HistoryWorkspace& workspace);

// Removes an owned session folder with everything in it, then ends the lock held by
// `connection` and deletes the lock file. Never fails: problems are logged. No connection:
// the lock file of an ended owner holds bytes that are no database, so no lock can be taken.
void remove_history_workspace(const std::filesystem::path& session_dir,
                              const std::filesystem::path& lock_path,
                              std::optional<Database> connection);

// One import's database file in the workspace; the file and its companions are deleted
// when the last reference goes.
class HistoryDatabase {
 public:
  HistoryDatabase(std::string device_id, std::string kind, std::string generation,
                  std::shared_ptr<HistoryWorkspace> workspace);
  ~HistoryDatabase();  // remove_ephemeral_history_files
  HistoryDatabase(const HistoryDatabase&) = delete;
  HistoryDatabase& operator=(const HistoryDatabase&) = delete;

  const std::string& device_id() const { return device_id_; }
  const std::string& kind() const { return kind_; }
  const std::string& generation() const { return generation_; }
  // session_dir / "history-<generation>.sqlite"
  const std::filesystem::path& path() const { return path_; }
  HistoryWorkspace& workspace() const { return *workspace_; }

 private:
  std::string device_id_;
  std::string kind_;
  std::string generation_;
  std::filesystem::path path_;
  std::shared_ptr<HistoryWorkspace> workspace_;
};

// Deletes the database file, then the same name with "-journal", "-wal" and "-shm"
// appended; a missing file is no failure, others are logged.
void remove_ephemeral_history_files(const std::filesystem::path& path);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One begun import: its request, database, cancel flag and the lock that orders the days
// delivered by the front end.
struct ActiveImport {
  std::string request_id;
  std::shared_ptr<HistoryDatabase> database;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<AsyncSemaphore> day_lock = std::make_shared<AsyncSemaphore>(1);
};

// The load of one device and kind: its status, the completed history readers use, and the
// running import.
struct HistorySlot {
  records::HistoryLoadState status;
  std::shared_ptr<HistoryDatabase> complete;
  std::shared_ptr<ActiveImport> active;
};

// An open history query's handle; the query registry fills it in.
struct HistoryQueryHandle;

using SlotKey = std::pair<std::string, std::string>;                          // device, kind
using CanceledImportKey = std::tuple<std::string, std::string, std::string>;  // + request
using CanceledQueryKey = std::pair<std::string, std::string>;                 // consumer, query

// A table and the lock that guards it, held for short in-memory steps only.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

class HistoryState {
 public:
  static constexpr std::size_t k_permits = 2;

  // `clock` times the cancel records; it must outlive the state.
  static std::shared_ptr<HistoryState> create(Clock& clock = default_clock());
  explicit HistoryState(Clock& clock) : clock_(clock) {}
  HistoryState(const HistoryState&) = delete;
  HistoryState& operator=(const HistoryState&) = delete;

  // At most two history database tasks run at once in the process.
  AsyncSemaphore& permits() { return permits_; }
  Clock& clock() const { return clock_; }

  // Lock order, where one operation holds two: canceled_imports, workspace, slots,
  // latest_device; canceled_queries, open_queries.
  Guarded<std::map<SlotKey, HistorySlot>> slots;
  Guarded<std::optional<std::string>> latest_device;
  Guarded<std::map<std::string, std::shared_ptr<HistoryQueryHandle>>> open_queries;
  Guarded<std::map<CanceledImportKey, Clock::TimePoint>> canceled_imports;
  Guarded<std::map<CanceledQueryKey, Clock::TimePoint>> canceled_queries;
  Guarded<std::shared_ptr<HistoryWorkspace>> workspace;

 private:
  Clock& clock_;
  AsyncSemaphore permits_{k_permits};
};

// The application data folder joined with "history", or "History data directory: " and the
// reason. Creates nothing.
Result<std::filesystem::path> history_data_dir();

}  // namespace corvane::history
