#pragma once
// Paths the user picked in a native open or save dialog during this run. Writing a
// text file is allowed only to such a path. Process-wide and thread-safe.

#include <filesystem>

namespace corvane::platform {

void remember_dialog_choice(const std::filesystem::path& path);
// True when `path` (made absolute and normalised lexically) was picked in a dialog.
bool was_chosen_in_dialog(const std::filesystem::path& path);
// Test support: forgets every choice.
void forget_dialog_choices();

}  // namespace corvane::platform
