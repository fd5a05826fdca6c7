#pragma once
// Removing the temporary files that a killed process left behind. Only names made by
// `write_file_atomically` for a target count: "<target>.tmp", "<target>.<tag>.tmp" and
// ".<target>.tmp-XXXXXX"; only regular files are removed, never links or folders.
//
// Exports write their output under temporary names beside the user's file. A temporary
// file an export of this process is writing is marked with a `TempFileInUse`, and the sweep
// of an export's leftovers (`remove_leftover_temp_files`) passes over it, as it does over any
// file changed since this process started (another console's export may be writing it).
// The work folders of exports are swept by the same rule (`remove_leftover_temp_folders`).
// They lie in the system's temporary folder, which every console of the user shares, and a
// folder can sit unchanged for long while its export waits on a unit: one a running process
// works in holds a lock (`WorkFolderInUse`) that the sweep of any process respects and that
// the system releases when its process dies.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace corvane::platform {

// Whether `entry` is a temporary name of the atomic writer for the file `target`.
bool is_temporary_of(std::string_view entry, std::string_view target);

// Removes the regular files in `folder` whose names `ours` accepts; answers how many.
// A folder that cannot be listed removes nothing.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder,
                                    const std::function<bool(std::string_view entry)>& ours);

// Marks `path` as written by this process for the life of the object.
class TempFileInUse {
 public:
  explicit TempFileInUse(std::filesystem::path path);
  TempFileInUse(TempFileInUse&& other) noexcept;
  TempFileInUse& operator=(TempFileInUse&&) = delete;
  TempFileInUse(const TempFileInUse&) = delete;
  TempFileInUse& operator=(const TempFileInUse&) = delete;
  ~TempFileInUse();

 private:
  std::filesystem::path path_;  // empty once moved from
};

// Marks the existing work folder `folder` as in use, for every process, for the life of the
// object: it holds a lock on a file it makes in the folder (left there on its end, as a
// killed process would leave it). Without that file the folder counts as unmarked.
class WorkFolderInUse {
 public:
  explicit WorkFolderInUse(const std::filesystem::path& folder);
  WorkFolderInUse(const WorkFolderInUse&) = delete;
  WorkFolderInUse& operator=(const WorkFolderInUse&) = delete;
  ~WorkFolderInUse();

 private:
  int fd_ = -1;
};

// Removes the regular files in `folder` whose names `ours` accepts, that no `TempFileInUse`
// marks and that were last changed before this process started; answers how many.
std::size_t remove_leftover_temp_files(const std::filesystem::path& folder,
                                       const std::function<bool(std::string_view entry)>& ours);

// The same rule for work folders (a `TempFileInUse` marks one of this process): removes the
// folders in `folder` whose names `ours` accepts, with all they hold, that no mark names, no
// running process holds (`WorkFolderInUse`) and that were last changed before this process
// started; never a link. Answers how many.
std::size_t remove_leftover_temp_folders(const std::filesystem::path& folder,
                                         const std::function<bool(std::string_view entry)>& ours);

}  // namespace corvane::platform
