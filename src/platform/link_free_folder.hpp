#pragma once
// Opening a folder by an absolute path on which no component is a symbolic link, so that
// a file written inside it lands exactly where the path says. Each component is opened
// relative to the one before without following links, so a link put in place while the
// walk runs is refused as well.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace corvane::platform {

struct FolderError {
  bool symbolic_link = false;  // a component is a link
  std::string text;            // the system's text otherwise
};

// Missing components are created (mode 0777 less the umask) when `create_missing`.
Result<UniqueFd, FolderError> open_link_free_folder(const std::filesystem::path& folder,
                                                    bool create_missing);

// Whether `name` inside the open folder is a symbolic link.
bool is_link_at(int folder_fd, const std::string& name);

}  // namespace corvane::platform
