#pragma once
// One console per data folder. Every store of the console assumes it is the folder's only
// writer, so a console holds an exclusive lock (flock) on "console.lock" in its data folder
// for its whole life, taken before anything there is opened, swept or written. The kernel
// drops the lock when the process ends, a kill included: the file a killed console left
// holds nothing, and the next console starts as usual. The holder writes its process id
// into the file, for the message of a console turned away.
//
// The descriptor is closed on exec, so a program the console starts never holds the lock.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace corvane::platform {

inline constexpr std::string_view k_data_folder_lock_name = "console.lock";

struct DataFolderClaim {
  enum class Kind {
    // This process holds the lock, for as long as `lock` stays open.
    held,
    // Another process holds it; `holder` is the process id its file names, when it names one.
    in_use,
    // No lock could be taken (no folder, a read-only or full disk, something not a regular
    // file in its place); `error` says why.
    unavailable,
  };
  Kind kind = Kind::unavailable;
  UniqueFd lock;
  std::optional<pid_t> holder;
  std::string error;
};

// Takes the lock of `folder`, making the folder and the lock file when missing. Never waits
// for the holder, and a console turned away changes nothing in the folder. Main thread, once,
// before any store opens.
DataFolderClaim claim_data_folder(const std::filesystem::path& folder);

// The one line that tells why a console does not start: another one uses `folder`.
std::string data_folder_in_use_text(const std::filesystem::path& folder,
                                    std::optional<pid_t> holder);

}  // namespace corvane::platform
