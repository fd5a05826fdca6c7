#pragma once
// The file dialogs of a headless run. Automated runs answer them from the environment
// (the scripted dialogs: CORVANE_TEST_SAVE_DIR, CORVANE_TEST_OPEN_FILE); otherwise the
// page that asked (for the commands' own dialogs, the main page) shows a path chooser
// and the person at the browser types a path on this machine. What the page answers is
// checked here before anyone uses it.

#include <optional>
#include <string>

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

// The folder of the last path chosen, for the next suggestion.
std::string folder_of(const nlohmann::json& answer);

}  // namespace corvane::app::bridge
