// The history workspace on disk: claiming it, removing the workspaces of ended processes
// and keeping those of live ones, releasing it, and the database files going with the
// last reference.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "history/history_state.hpp"
#include "history_test_support.hpp"

namespace corvane::history {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::TempFolder;

// Holds an exclusive lock on an existing lock file, as a live owner does.
Database hold_lock(const fs::path& lock_path) {
  auto db = Database::open(lock_path, {.mode = OpenMode::read_write});
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; CREATE TABLE owner(id)"));
  return std::move(*db);
}

void make_session(const fs::path& root, const std::string& name, bool with_lock) {
  fs::create_directories(root / name);
  std::ofstream(root / name / "history-x.sqlite") << "x";
  if (with_lock) std::ofstream(root / (name + ".lock.sqlite"));
}

TEST(HistoryWorkspace, ClaimMakesOneLockFileAndFolderAndReleaseRemovesBoth) {
  TempFolder temp;
  const fs::path root = temp.path() / "history";
  auto workspace = HistoryWorkspace::create(root);
  const std::string folder = workspace->session_dir().filename().string();
  ASSERT_EQ(folder.size(), 44u);
  EXPECT_TRUE(Uuid::parse(folder.substr(8)));
  EXPECT_FALSE(fs::exists(root));  // nothing on disk before the claim

  ASSERT_TRUE(claim_history_workspace(*workspace));
  // The lock file beside the folder, and the journal of its open transaction.
  const std::vector<std::string> owned = {folder, folder + ".lock.sqlite",
                                          folder + ".lock.sqlite-journal"};
  EXPECT_EQ(names_in(root), owned);
  ASSERT_TRUE(claim_history_workspace(*workspace));  // a second claim changes nothing
  EXPECT_EQ(names_in(root), owned);

  {
    // Databases go with their last reference, companions included.
    auto database = std::make_shared<HistoryDatabase>("dev", "alarm", new_uuid_v4(), workspace);
    for (const char* suffix : {"", "-journal", "-wal"}) {
      fs::path file = database->path();
      file += suffix;
      std::ofstream(file) << "x";
    }
    EXPECT_EQ(names_in(workspace->session_dir()).size(), 3u);
    database.reset();
    EXPECT_TRUE(names_in(workspace->session_dir()).empty());
  }

  workspace.reset();
  EXPECT_TRUE(names_in(root).empty());

  // A workspace that was never claimed leaves nothing.
  auto unclaimed = HistoryWorkspace::create(root);
  unclaimed.reset();
  EXPECT_TRUE(names_in(root).empty());
}

TEST(HistoryWorkspace, ClaimRemovesOnlyAbandonedSessionFolders) {
  TempFolder temp;
  const fs::path root = temp.path();
  const std::string abandoned = "session-" + new_uuid_v4();
  const std::string alive = "session-" + new_uuid_v4();
  const std::string no_lock = "session-" + new_uuid_v4();
  const std::string lock_is_folder = "session-" + new_uuid_v4();
  const std::string damaged = "session-" + new_uuid_v4();
  make_session(root, abandoned, true);
  make_session(root, damaged, false);
  std::ofstream(root / (damaged + ".lock.sqlite")) << std::string(4096, 'x');
  make_session(root, alive, true);
  make_session(root, no_lock, false);
  make_session(root, lock_is_folder, false);
  fs::create_directories(root / (lock_is_folder + ".lock.sqlite"));
  // Names that are not session folders are never looked at.
  const std::string not_uuid = "session-" + std::string(36, 'z');
  make_session(root, not_uuid, true);
  make_session(root, "session-short", true);
  std::ofstream(root / ("session-" + new_uuid_v4()));  // a plain file
  fs::create_directory_symlink(root / abandoned, root / ("session-" + new_uuid_v4()));

  Database live_owner = hold_lock(root / (alive + ".lock.sqlite"));
  const auto before = names_in(root);

  auto workspace = HistoryWorkspace::create(root);
  ::testing::internal::CaptureStdout();
  const bool claimed = static_cast<bool>(claim_history_workspace(*workspace));
  const std::string warned = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(claimed);
  // The folder without a lock file and the one whose lock path is a folder are left with a
  // warning each; the live owner's is left silently. One whose lock file is no database is
  // abandoned (a live owner's lock refuses the read) and goes, with a warning.
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = warned.find(text); at != std::string::npos; at = warned.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[app_lib::trend_logs::history][WARN] Unable to read history ownership "
                  "metadata: "),
            1u)
      << warned;
  EXPECT_EQ(count("[app_lib::trend_logs::history][WARN] History ownership path is not a regular "
                  "file; cleanup skipped\n"),
            1u)
      << warned;
  EXPECT_EQ(count("[app_lib::trend_logs::history][WARN] History ownership file " +
                  (root / (damaged + ".lock.sqlite")).string() +
                  " is no database (file is "
                  "not a database); its abandoned workspace is removed\n"),
            1u)
      << warned;
  EXPECT_EQ(count("[WARN]"), 3u) << warned;
  auto after = names_in(root);
  std::vector<std::string> expected;
  for (const auto& name : before) {
    if (name != abandoned && name != abandoned + ".lock.sqlite" && name != damaged &&
        name != damaged + ".lock.sqlite")
      expected.push_back(name);
  }
  expected.push_back(workspace->session_dir().filename().string());
  expected.push_back(workspace->lock_path().filename().string());
  expected.push_back(workspace->lock_path().filename().string() + "-journal");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
}

// A second process claims a workspace and holds it until it is killed.
pid_t start_owner(const fs::path& root, int ready_fd) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  auto workspace = HistoryWorkspace::create(root);
  const char ok = claim_history_workspace(*workspace) ? '1' : '0';
  (void)!::write(ready_fd, &ok, 1);
  for (;;) ::pause();
}

// Kills and reaps the child however the test ends.
struct Child {
  pid_t pid = -1;
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ~Child() { kill(); }
};

TEST(HistoryWorkspace, AnotherProcessKeepsItsWorkspaceUntilItIsKilled) {
  TempFolder temp;
  const fs::path root = temp.path();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  Child owner{start_owner(root, pipe_fds[1])};
  ASSERT_GT(owner.pid, 0);
  char ready = 0;
  ASSERT_EQ(::read(pipe_fds[0], &ready, 1), 1);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_EQ(ready, '1');
  const auto theirs = names_in(root);
  ASSERT_EQ(theirs.size(), 3u);

  // While the other process lives, its folder stays.
  auto first = HistoryWorkspace::create(root);
  ASSERT_TRUE(claim_history_workspace(*first));
  for (const auto& name : theirs) EXPECT_TRUE(fs::exists(root / name)) << name;

  owner.kill();

  // The next claim finds its lock free and removes what it left; ours stays.
  auto second = HistoryWorkspace::create(root);
  ASSERT_TRUE(claim_history_workspace(*second));
  for (const auto& name : theirs) EXPECT_FALSE(fs::exists(root / name)) << name;
  EXPECT_TRUE(fs::exists(first->session_dir()));
  EXPECT_TRUE(fs::exists(first->lock_path()));
  EXPECT_EQ(names_in(root).size(), 6u);
}

TEST(HistoryWorkspace, ClaimFailsWhenTheFolderCannotBeMade) {
  TempFolder temp;
  std::ofstream(temp.path() / "file");
  auto workspace = HistoryWorkspace::create(temp.path() / "file" / "history");
  const auto claimed = claim_history_workspace(*workspace);
  ASSERT_FALSE(claimed);
  EXPECT_TRUE(claimed.error().starts_with("History database: ")) << claimed.error();
  EXPECT_FALSE(workspace->owned());
}

}  // namespace
}  // namespace corvane::history
