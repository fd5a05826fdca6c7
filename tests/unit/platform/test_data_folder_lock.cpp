// The lock of the data folder: one holder at a time (two claims in one process conflict as
// two processes do), the holder's process id in the file, the lock free again once its
// holder lets go, and whatever is not a lock file in its place refused without waiting.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/data_folder_lock.hpp"
#include "platform/whole_file.hpp"
#include "support/temp_dir.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using Kind = DataFolderClaim::Kind;

TEST(DataFolderLock, OneHolderAtATimeWhoseProcessIdTheOthersRead) {
  TempDir dir;
  const fs::path folder = dir / "data/corvane-korbethimal";
  const fs::path file = folder / "console.lock";
  const std::string pid = std::to_string(::getpid()) + "\n";

  auto first = claim_data_folder(folder);
  ASSERT_EQ(first.kind, Kind::held) << first.error;
  EXPECT_EQ(*read_whole_file(file), pid);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  EXPECT_NE(::fcntl(first.lock.get(), F_GETFD) & FD_CLOEXEC, 0) << "a child would hold the lock";

  const auto seen = file_identity(file);
  auto second = claim_data_folder(folder);
  ASSERT_EQ(second.kind, Kind::in_use);
  EXPECT_EQ(second.holder, ::getpid());
  EXPECT_FALSE(second.lock);
  EXPECT_EQ(file_identity(file), seen) << "the console turned away changed the file";
  EXPECT_EQ(data_folder_in_use_text(folder, second.holder),
            "Another console (process " + pid.substr(0, pid.size() - 1) +
                ") is using the data folder " + folder.string() +
                ": only one console at a time can use it");
  EXPECT_EQ(data_folder_in_use_text(folder, std::nullopt),
            "Another console is using the data folder " + folder.string() +
                ": only one console at a time can use it");

  // The holder ends (the kernel drops the lock of a killed process the same way); what it
  // wrote is stale, longer than the next one's text, and the next holder replaces it.
  first.lock.reset();
  std::ofstream(file, std::ios::trunc) << "4194304\nleft by a killed console\n";
  auto next = claim_data_folder(folder);
  ASSERT_EQ(next.kind, Kind::held) << next.error;
  EXPECT_EQ(*read_whole_file(file), pid);
}

struct InItsPlace {
  std::string name;
  // Puts something at `file`; answers how to tell that it is still there, unchanged.
  std::function<std::function<bool()>(const fs::path& file)> put;
};

void PrintTo(const InItsPlace& c, std::ostream* os) { *os << c.name; }

class NoLockFile : public ::testing::TestWithParam<InItsPlace> {};

// The console then starts without a lock (see run_application): nothing to wait for.
TEST_P(NoLockFile, IsRefusedAtOnceAndLeftAsItIs) {
  TempDir dir;
  const fs::path folder = dir / "data";
  fs::create_directories(folder);
  const auto unchanged = GetParam().put(folder / "console.lock");
  const auto claim = claim_data_folder(folder);
  EXPECT_EQ(claim.kind, Kind::unavailable);
  EXPECT_FALSE(claim.lock);
  EXPECT_NE(claim.error.find("console.lock"), std::string::npos) << claim.error;
  EXPECT_TRUE(unchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Platform, NoLockFile,
    ::testing::Values(InItsPlace{"fifo",
                                 [](const fs::path& file) -> std::function<bool()> {
                                   EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
                                   return [file] { return fs::is_fifo(fs::symlink_status(file)); };
                                 }},
                      InItsPlace{"link_to_a_file",
                                 [](const fs::path& file) -> std::function<bool()> {
                                   const fs::path target = file.parent_path() / "elsewhere";
                                   std::ofstream(target) << "not ours";
                                   fs::create_symlink(target, file);
                                   return [file, target] {
                                     return fs::is_symlink(fs::symlink_status(file)) &&
                                            *read_whole_file(target) == "not ours";
                                   };
                                 }},
                      InItsPlace{"folder",
                                 [](const fs::path& file) -> std::function<bool()> {
                                   fs::create_directory(file);
                                   return [file] {
                                     return fs::is_directory(fs::symlink_status(file));
                                   };
                                 }}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(DataFolderLock, AFolderThatCannotBeMadeHoldsNoLock) {
  TempDir dir;
  std::ofstream(dir / "data") << "a file where the folder's parent would be";
  const auto claim = claim_data_folder(dir / "data/corvane-korbethimal");
  EXPECT_EQ(claim.kind, Kind::unavailable);
  EXPECT_NE(claim.error.find("cannot make"), std::string::npos) << claim.error;
}

}  // namespace
}  // namespace corvane::platform
