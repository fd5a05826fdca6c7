#pragma once
// The program's main routine: everything that must exist before the first window
// opens, then the shell's event loop until the last window has closed.

#include <functional>
#include <memory>

#include "app/app_handle.hpp"
#include "app/dispatcher.hpp"
#include "app/shell.hpp"

namespace corvane::app {

struct RunHooks {
  // Each area registers its commands and fills its shell services here.
  std::function<void(host::AreaContext&, host::CommandRegistry&)> register_areas;
  // Builds the application context; runs on a thread of its own with an 8 MiB stack.
  std::function<void()> build_app_context;
};

// Answers the process's exit code: 0 once the event loop has ended, 1 at once when another
// console holds the data folder (see platform/data_folder_lock.hpp). Fatal errors end the
// process with 101.
int run_application(Shell& shell, const RunHooks& hooks);

// Runs `job` on a new thread with an 8 MiB stack and joins it. A job that throws
// ends the process with 101.
void run_on_big_stack(const std::function<void()>& job);

}  // namespace corvane::app
