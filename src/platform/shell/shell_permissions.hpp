#pragma once
// Grants of the shell's own commands ("plugin:<name>|<command>") by window label. The
// program's own commands carry no grants and are open to every window; a shell
// command runs only for a local page whose window label matches a grant's pattern.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::platform {

// "*" matches any run of characters, also an empty one.
bool label_matches(std::string_view pattern, std::string_view label);

// True when `command` is a shell command key rather than one of the program's own.
bool is_shell_command(std::string_view command);

// Success, or "Command " + key + " not allowed by ACL". `label` comes from the shell's
// record of the calling window, never from the page.
Result<void> check_shell_call(std::string_view key, std::string_view label, bool local_page);

// What a page may open as a window: a label of letters, digits and "-", "_", "/", ":",
// showing a page of the packed front end (a relative address on our own origin).
// Success, or the reason as the shell answers it.
Result<void> check_window_request(std::string_view label, std::string_view url);

// The page event every other window listening to it receives when a window has been
// destroyed; its payload is {"label": <the window's label>}.
inline constexpr std::string_view k_window_destroyed_event = "window:destroyed";

// The page event a window receives instead of closing when it is asked to close (its
// frame's close or the close call) while its page listens to it: the page decides, and
// destroys its window itself once it may go. Its payload is {"label": <the label>}.
// A window whose page does not listen closes through its unload handlers as before.
inline constexpr std::string_view k_window_close_requested_event = "window:close-requested";

}  // namespace corvane::platform
