#pragma once
// The file dialogs of a headless run. Automated runs answer them from the environment
// (the scripted dialogs: CORVANE_TEST_SAVE_DIR, CORVANE_TEST_OPEN_FILE); otherwise the
// page that asked (for the commands' own dialogs, the main page) shows a path chooser
// and the person at the browser types a path on this machine. What the page answers is
// checked here before anyone uses it.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/save_dialog.hpp"
#include "core/result.hpp"

namespace corvane::app::bridge {

// The scripted answer of a "save" or "open" dialog (options: title, defaultPath, filters,
// directory, multiple): the chosen path, or none (null) when its variable names nothing
// to choose; std::nullopt when no variable is set and a person is to answer. A save
// records its path in `paths`.
std::optional<nlohmann::json> scripted_choice(const std::string& kind,
                                              const nlohmann::json& options,
                                              SaveDialogPaths& paths);

// The path the chooser starts with: for a save, the proposed file name in `folder`; for
// an open, `folder` itself (with a trailing "/").
std::string suggested_path(const std::string& kind, const nlohmann::json& options,
                           const std::string& folder);

// A page's answer checked against the question: null (cancelled) stays null; otherwise
// an absolute path (a list of them for an open of several files) that exists as a file
// (a folder for `directory`), or for a save a path in an existing folder that is not
// itself a folder. The error is the text the chooser shows the person.
Result<nlohmann::json> check_choice(const std::string& kind, const nlohmann::json& options,
                                    const nlohmann::json& answer);

// Keeps the path (the first of a list) of a chooser's checked answer among the recent
// choices, newest at the back; only the last few are kept.
void remember_choice(std::vector<std::string>& recent, const nlohmann::json& answer);

// Where the next chooser starts: the folder of the newest recent choice that is there now
// (a file, or a chosen folder), so that a save that failed, and wrote nothing, is not
// proposed again; `fallback` when none is.
std::string start_folder(const std::vector<std::string>& recent, const std::string& fallback);

}  // namespace corvane::app::bridge
