#pragma once
// WebKitGTK differences between versions and machines, each with its reason.

namespace corvane::platform::compat {

// Call before GTK starts. Sets defaults for the web process where the machine cannot
// do what WebKitGTK assumes; a value the user set is never changed.
void prepare_environment();

}  // namespace corvane::platform::compat
