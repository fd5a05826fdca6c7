#pragma once
// WebKitGTK differences between versions and machines, each with its reason.

#include <webkit2/webkit2.h>

namespace corvane::platform::compat {

// Call before GTK starts. Sets defaults for the web process where the machine cannot
// do what WebKitGTK assumes; a value the user set is never changed.
void prepare_environment();

// Call once the shared web context exists. Under the C or POSIX locale WebKitGTK gives
// pages the language "C", which is no language tag: every Intl formatter a page builds
// for navigator.language then throws. Pages get "en-US" instead; a real locale is kept.
void prepare_context(WebKitWebContext* context);

}  // namespace corvane::platform::compat
