// The one atomic writer: permissions of new, replaced and key files, leftovers under the
// temporary name, failed writes that leave nothing behind, and the start-up removal of
// stale temporary files by their exact names.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/stale_temp_files.hpp"
#include "platform/whole_file.hpp"
#include "support/temp_dir.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;

// Uses lstat, so a link left in place of the file would report its own mode and not its target's.
// The mask drops the file type and keeps the permission, set-id and sticky bits.
unsigned mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

// The mode is set afterwards because the umask narrows it for a new file and an existing file
// keeps the one it had.
void put(const fs::path& p, const std::string& text, unsigned mode) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  ::chmod(p.c_str(), mode);
}

// A set, because a directory is listed in no particular order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

TEST(AtomicFile, ModesOfNewReplacedAndKeyFiles) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> before;  // what lies in the folder already
    // Without a mode, an existing target's mode is kept and a new file gets 0644. A mode given
    // here wins over both the old target's and a leftover temporary file's.
    AtomicWriteOptions options;
    unsigned expected;
  } cases[] = {
      {"new file", nullptr, {}, 0644},
      {"replaced file keeps its mode",
       [](const fs::path& d) { put(d / "f", "old", 0640); },
       {},
       0640},
      {"key file over a wider one",
       [](const fs::path& d) { put(d / "f", "old", 0644); },
       {.mode = 0600},
       0600},
      {"key file over a wide leftover temporary file",
       [](const fs::path& d) { put(d / "f.tmp", "left", 0666); },
       {.mode = 0600, .temp_name = "f.tmp"},
       0600},
      {"leftover temporary name that is a link",
       [](const fs::path& d) {
         put(d / "elsewhere", "not mine", 0644);
         // Writing through this link would change "elsewhere", and the check after the write looks
         // for exactly that.
         fs::create_symlink(d / "elsewhere", d / "f.tmp");
       },
       {.mode = 0600, .temp_name = "f.tmp"},
       0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The nullptr of the first case makes an empty function, which must not be called.
    if (c.before) c.before(dir.path());
    ASSERT_TRUE(write_file_atomically(dir / "f", "new bytes", c.options));
    EXPECT_EQ(*read_whole_file(dir / "f"), "new bytes");
    EXPECT_EQ(mode_of(dir / "f"), c.expected);
    EXPECT_FALSE(file_exists(dir / "f.tmp"));
    if (file_exists(dir / "elsewhere")) {
      EXPECT_EQ(*read_whole_file(dir / "elsewhere"), "not mine");
    }
  }
}

TEST(AtomicFile, FailedWritesLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  put(dir / "f", "old", 0600);
  // Writes beyond this size fail with EFBIG (the signal is ignored).
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered; the hard one stays, so the process may raise it again without
  // privileges.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string big(4096, 'x');
  // The same failure twice: here with a fixed temporary name and the stage named in the error,
  // then with the writer's own name and the bare system text. The 4096 bytes do not fit under the
  // limit of 1024.
  const auto fixed =
      write_file_atomically(dir / "f", big, {.temp_name = "f.tmp", .stage_prefixes = true});
  const auto fresh = write_file_atomically(dir / "f", big);
  // The limit holds for the whole process, so it is put back before the results are checked. An
  // assertion that ended the test earlier would leave it in force for the tests that follow.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_FALSE(fixed);
  EXPECT_EQ(fixed.error(), "write tmp failed: File too large (os error 27)");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error(), "File too large (os error 27)");
  // A rename over a folder fails after the temporary file was written.
  fs::create_directories(dir / "d" / "inside");
  EXPECT_EQ(write_file_atomically(dir / "d", "x", {.stage_prefixes = true}).error(),
            "atomic rename failed: Is a directory (os error 21)");
  EXPECT_EQ(*read_whole_file(dir / "f"), "old");
  // Neither "f.tmp" nor a temporary name of the writer's own choosing may remain after the three
  // failures.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"d", "f"}));
}

TEST(AtomicFile, ReusedTemporaryFileIsWrittenOverOnlyWhereNothingElseNamesIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> before;  // what lies under the temporary name
    // True where the target must end up as the very file that lay under the temporary name, that
    // is, with its inode number.
    bool reused;
  } cases[] = {
      {"retired copy, longer than the new bytes",
       [](const fs::path& d) { put(d / "f.tmp", std::string(5000, 'o'), 0644); }, true},
      {"second name of another file",
       [](const fs::path& d) {
         put(d / "other", "not mine", 0600);
         // Both names now lead to one inode, so writing over "f.tmp" in place would also overwrite
         // "other".
         fs::create_hard_link(d / "other", d / "f.tmp");
       },
       false},
      {"link", [](const fs::path& d) { fs::create_symlink(d / "other", d / "f.tmp"); }, false},
      {"pipe", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "f.tmp").c_str(), 0600), 0); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.before(dir.path());
    // Held open, the leftover's number cannot go to a new file.
    const int left = ::open((dir / "f.tmp").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(left, 0);
    // False in the link case, where the link points at nothing. Had the writer followed it,
    // "other" would exist afterwards, which the later comparison catches.
    const bool other = file_exists(dir / "other");
    ASSERT_TRUE(write_file_atomically(dir / "f", "new bytes",
                                      {.mode = 0600, .temp_name = "f.tmp", .reuse_temp = true}));
    // In the first case this also shows that the old 5000 bytes were cut off and not merely
    // overwritten by the nine new ones.
    EXPECT_EQ(*read_whole_file(dir / "f"), "new bytes");
    EXPECT_EQ(mode_of(dir / "f"), 0600u);
    struct stat written {};
    struct stat leftover {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &written), 0);
    ASSERT_EQ(::fstat(left, &leftover), 0);
    ::close(left);
    // Inode numbers are enough for the comparison because both files lie in the same folder and
    // the leftover is still held open when the target is written.
    EXPECT_EQ(written.st_ino == leftover.st_ino, c.reused);
    EXPECT_FALSE(file_exists(dir / "f.tmp"));
    // Nothing is written through the leftover: what else had a name keeps its bytes.
    EXPECT_EQ(file_exists(dir / "other"), other);
    if (other) {
      EXPECT_EQ(*read_whole_file(dir / "other"), "not mine");
    }
  }
}

TEST(StaleTempFiles, OnlyTheWritersOwnNamesOfKnownTargets) {
  TempDir dir;
  for (const char* name : {"store.enc.tmp", "store.enc.write.tmp", ".store.enc.tmp-a1B2c3",
                           "store.enc.20250101.bak.tmp",
                           // not ours: another target, user files, a different random-name
                           // length, another target's fresh name of the same length
                           "other.tmp", "store.enc", "store.enc.bak", "store.enctmp",
                           ".store.enc.tmp-abc", "notes.tmp", ".store.exe.tmp-a1B2c3"}) {
    put(dir / name, "x", 0600);
  }
  // This folder and the link after it have names of the same form as "store.enc.write.tmp", which
  // is removed. They must stay because they are not regular files.
  fs::create_directory(dir / "store.enc.dir.tmp");
  fs::create_symlink(dir / "store.enc", dir / "store.enc.link.tmp");
  const auto removed = remove_stale_temp_files(
      dir.path(), [](std::string_view entry) { return is_temporary_of(entry, "store.enc"); });
  // The four are the first names in the list above; the set below holds the rest along with the
  // folder and the link.
  EXPECT_EQ(removed, 4u);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"other.tmp", "store.enc", "store.enc.bak", "store.enctmp",
                                   ".store.enc.tmp-abc", "notes.tmp", ".store.exe.tmp-a1B2c3",
                                   "store.enc.dir.tmp", "store.enc.link.tmp"}));
}

TEST(PrivateFile, RefusedUnlessOnlyItsOwnerMayReadIt) {
  TempDir dir;
  // 0600 and 0400 are the accepted ones. 0620 gives the group no right to read, only to write, and
  // is refused as well.
  for (unsigned mode : {0600u, 0400u, 0640u, 0604u, 0620u}) {
    SCOPED_TRACE(mode);
    put(dir / "s.json", "{}", mode);
    auto read = read_private_file(dir / "s.json");
    // The mask 077 keeps the group's and others' bits: 0640 leaves 040 and 0604 leaves 004, while
    // 0400 leaves 0 and may be read.
    if ((mode & 077) == 0) {
      EXPECT_EQ(*read, "{}");
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(),
                fmt::format("'{}' may be read by other users; it must belong to this user with "
                            "mode 0600",
                            (dir / "s.json").string()));
    }
  }
}

}  // namespace
}  // namespace corvane::platform
