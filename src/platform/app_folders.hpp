#pragma once
// Per-user folders of the application, in the XDG places with the application's own
// folder name inside.

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvane::platform {

inline constexpr std::string_view k_app_folder = "corvane-korbethimal";

// $XDG_STATE_HOME/corvane-korbethimal/logs, else ~/.local/state/corvane-korbethimal/logs.
std::optional<std::filesystem::path> log_folder();

// $XDG_DATA_HOME/corvane-korbethimal, else ~/.local/share/corvane-korbethimal.
std::optional<std::filesystem::path> data_folder();

}  // namespace corvane::platform
