/*
 * Keeps the history databases of one process run in a session folder that can be recognised as
 * abandoned once the process is gone. claim_history_workspace scans the root, tries to lock the
 * file beside each session folder and removes those whose lock it gets, then sets up its own lock
 * file and folder. The open connection kept in ownership_ is the claim: while it lives, other
 * processes find the lock busy. A HistoryDatabase shares the workspace, so the folder is released
 * only after the databases that refer to it are gone. Removal problems are logged, while claim
 * failures go back to the caller.
 */
#include "history/history_state.hpp"

#include <cstdio>
#include <system_error>
#include <utility>

#include "core/logging.hpp"
#include "core/uuid.hpp"
#include "platform/app_folders.hpp"

namespace corvane::history {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_session_prefix = "session-";
constexpr std::size_t k_session_name_size = 44;  // "session-" and a 36-character UUID

// Extends the last path part instead of adding a new one: "root/session-x" gives
// "root/session-x.lock.sqlite", a sibling that outlasts the removal of the folder.
fs::path with_lock_extension(const fs::path& session_dir) {
  fs::path lock = session_dir;
  lock += ".lock.sqlite";
  return lock;
}

bool is_gone(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

std::string db_error(std::string_view text) { return "History database: " + std::string(text); }

// Cleanup deletes whole folders on the strength of this test, so the part after the prefix must
// parse as a UUID too; "session-old" already fails by its size of 11.
bool is_session_name(const std::string& name) {
  if (name.size() != k_session_name_size || !name.starts_with(k_session_prefix)) return false;
  return static_cast<bool>(Uuid::parse(std::string_view(name).substr(k_session_prefix.size())));
}

// Opens an existing lock file and takes its exclusive lock at once (no busy wait).
SqliteResult<Database> lock_ownership_file(const fs::path& lock_path, std::string_view batch) {
  auto db = Database::open(lock_path, {.mode = OpenMode::read_write});
  if (!db) return Err(db.error());
  // Without a wait, a lock held by a live owner comes back at once as busy, which
  // remove_if_abandoned takes as the sign of life.
  if (auto timeout = db->set_busy_timeout(std::chrono::milliseconds(0)); !timeout)
    return Err(timeout.error());
  // BEGIN EXCLUSIVE in the batch takes the lock and nothing here commits, so the lock lasts as
  // long as the returned connection stays open.
  if (auto locked = db->exec(batch); !locked) return Err(locked.error());
  return db;
}

// Removes the session folder of `entry` when its owner has ended.
void remove_if_abandoned(const fs::directory_entry& entry) {
  std::error_code error;
  const auto status = entry.symlink_status(error);
  if (error || status.type() != fs::file_type::directory) return;  // links are never followed
  if (!is_session_name(entry.path().filename().string())) return;
  const fs::path lock_path = with_lock_extension(entry.path());
  const auto lock_status = fs::symlink_status(lock_path, error);
  if (error || lock_status.type() == fs::file_type::not_found) {
    // A status of not_found may come without an error code; one is filled in so that the warning
    // has a reason to print.
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    log::warn(k_history_target, "Unable to read history ownership metadata: {}", error.message());
    return;
  }
  if (lock_status.type() != fs::file_type::regular) {
    log::warn(k_history_target, "History ownership path is not a regular file; cleanup skipped");
    return;
  }
  auto locked = lock_ownership_file(lock_path, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE");
  if (!locked) {
    if (locked.error().is_busy()) return;  // its owner is alive
    if (locked.error().is_unreadable_file()) {
      // A live owner's lock would have refused the read: its owner has ended, and the file
      // (which never held anything but the lock) was damaged since.
      log::warn(k_history_target,
                "History ownership file {} is no database ({}); its abandoned "
                "workspace is removed",
                lock_path.string(), locked.error().message);
      remove_history_workspace(entry.path(), lock_path, std::nullopt);
      return;
    }
    log::warn(k_history_target, "Unable to verify abandoned history ownership: {}",
              locked.error().message);
    return;
  }
  remove_history_workspace(entry.path(), lock_path, std::move(*locked));
}

Status create_new_file(const fs::path& path) {
  // The "x" in the mode makes the call fail when the file already exists, so an existing lock file
  // is not taken over.
  std::FILE* file = std::fopen(path.c_str(), "wx");
  if (file == nullptr) return Err(std::error_code(errno, std::generic_category()).message());
  std::fclose(file);
  return {};
}

}  // namespace

// Uses `new` directly because std::make_shared cannot reach the private constructor.
std::shared_ptr<HistoryWorkspace> HistoryWorkspace::create(fs::path root) {
  return std::shared_ptr<HistoryWorkspace>(new HistoryWorkspace(std::move(root)));
}

// The members are initialised in their declared order, each path built from the one before;
// reordering the declarations would read a path that is not yet built.
HistoryWorkspace::HistoryWorkspace(fs::path root)
    : root_(std::move(root)),
      session_dir_(root_ / (std::string(k_session_prefix) + new_uuid_v4())),
      lock_path_(with_lock_extension(session_dir_)) {}

HistoryWorkspace::~HistoryWorkspace() {
  std::optional<Database> connection;
  {
    // The connection is taken out under the mutex and the slow removal runs after the mutex is
    // free. A workspace that was never claimed has no connection and deletes nothing.
    std::lock_guard lock(ownership_mutex_);
    connection.swap(ownership_);
  }
  if (connection) remove_history_workspace(session_dir_, lock_path_, std::move(*connection));
}

// Shares the mutex with a claim, so a call made during one waits for its outcome.
bool HistoryWorkspace::owned() const {
  std::lock_guard lock(ownership_mutex_);
  return ownership_.has_value();
}

Status claim_history_workspace(HistoryWorkspace& workspace) {
  // Held for the whole claim: a second caller in this process waits, then finds ownership_ set and
  // returns success without touching the disk.
  std::lock_guard lock(workspace.ownership_mutex_);
  if (workspace.ownership_) return {};

  std::error_code error;
  fs::create_directories(workspace.root_, error);
  if (error) return Err(db_error(error.message()));

  fs::directory_iterator entries(workspace.root_, error);
  if (error) return Err(db_error(error.message()));
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return Err(db_error(error.message()));
    remove_if_abandoned(*entries);
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop, so the error
  // has to be looked at once more here.
  if (error) return Err(db_error(error.message()));

  if (auto created = create_new_file(workspace.lock_path_); !created)
    return Err(db_error(created.error()));
  // The lock is taken before the session folder is created, so that another process's scan does
  // not find the folder with its lock free and remove it.
  auto connection = lock_ownership_file(
      workspace.lock_path_,
      "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; CREATE TABLE owner(id INTEGER)");
  // Keeps the first reason as text, because the removal of the lock file below reuses `error`.
  std::string failure;
  if (!connection) {
    failure = connection.error().message;
  } else if (fs::create_directory(workspace.session_dir_, error); error) {
    failure = error.message();
  }
  if (!failure.empty()) {
    if (connection) (void)connection->close();
    if (fs::remove(workspace.lock_path_, error); error && !is_gone(error))
      log::warn(k_history_target, "Unable to remove a failed history ownership file: {}",
                error.message());
    return Err(db_error(failure));
  }
  // From here on the destructor does the cleanup. The failure returns above leave ownership_
  // empty, so a later call starts the claim afresh.
  workspace.ownership_.emplace(std::move(*connection));
  return {};
}

void remove_history_workspace(const fs::path& session_dir, const fs::path& lock_path,
                              std::optional<Database> connection) {
  std::error_code error;
  // The folder goes while the connection, if there is one, still holds the lock, which keeps other
  // processes from working on the same folder.
  fs::remove_all(session_dir, error);
  if (error && !is_gone(error)) {
    log::warn(k_history_target, "Unable to remove an abandoned history workspace: {}",
              error.message());
    // The lock file stays on disk on purpose: remove_if_abandoned skips a session folder without
    // one, so a later claim needs it to try the removal again.
    if (connection) (void)connection->close();
    return;
  }
  if (connection) (void)connection->close();  // ends the exclusive lock
  // The lock file, then the journal its open transaction keeps beside it.
  fs::path journal = lock_path;
  journal += "-journal";
  for (const auto& file : {lock_path, journal}) {
    if (fs::remove(file, error); error && !is_gone(error))
      log::warn(k_history_target, "Unable to remove a history ownership file: {}", error.message());
  }
}

// path_ is built from the member generation_, since the parameter has been moved from by then, and
// workspace_ is declared last so that the parameter `workspace` is still usable for path_.
HistoryDatabase::HistoryDatabase(std::string device_id, std::string kind, std::string generation,
                                 std::shared_ptr<HistoryWorkspace> workspace)
    : device_id_(std::move(device_id)),
      kind_(std::move(kind)),
      generation_(std::move(generation)),
      path_(workspace->session_dir() / ("history-" + generation_ + ".sqlite")),
      workspace_(std::move(workspace)) {}

// The body runs before the members are destroyed, so workspace_ still keeps the session folder
// alive while the files are deleted.
HistoryDatabase::~HistoryDatabase() { remove_ephemeral_history_files(path_); }

void remove_ephemeral_history_files(const fs::path& path) {
  // The empty suffix stands for the database file itself. Each file is tried on its own, so one
  // failure does not keep the others from being removed.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::path file = path;
    file += suffix;
    std::error_code error;
    if (fs::remove(file, error); error && !is_gone(error))
      log::warn(k_history_target, "Unable to remove ephemeral history data: {}", error.message());
  }
}

std::shared_ptr<HistoryState> HistoryState::create(Clock& clock) {
  return std::make_shared<HistoryState>(clock);
}

Result<fs::path> history_data_dir() {
  auto folder = platform::data_folder();
  if (!folder)
    return Err(
        std::string("History data directory: could not resolve the application data "
                    "folder (neither XDG_DATA_HOME nor HOME)"));
  return *folder / "history";
}

}  // namespace corvane::history
