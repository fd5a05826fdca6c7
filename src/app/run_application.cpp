#include "app/run_application.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/popup_registry.hpp"
#include "app/setup_hook.hpp"
#include "app/shell_commands.hpp"
#include "app/template_file_dialogs.hpp"
#include "core/logging.hpp"
#include "core/panic.hpp"
#include "history/history_state.hpp"
#include "platform/app_folders.hpp"
#include "platform/data_folder_lock.hpp"
#include "sessions/device_connections.hpp"
#include "trend/trend_log_state.hpp"

namespace corvane::app {
namespace {

constexpr std::size_t k_context_stack = 8u * 1024 * 1024;
// How long the end of the run waits for the runtime's threads. A thread stuck in a call
// that never returns (an open() on a share that stopped answering) must not keep the
// process alive: files are written under temporary names, so cutting it off loses nothing
// already stored.
constexpr std::chrono::milliseconds k_runtime_join_bound{1500};

void* run_job(void* arg) {
  const auto& job = *static_cast<const std::function<void()>*>(arg);
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated context panicked during creation: %s\n", e.what());
    std::_Exit(k_panic_exit_code);
  } catch (...) {
    std::fprintf(stderr, "the generated context panicked during creation\n");
    std::_Exit(k_panic_exit_code);
  }
  return nullptr;
}

// Every line goes to the terminal and to the log file: the log records, and the
// "[TAG] ..." lines the areas print.
void set_up_logging() {
  log::Settings settings;
  if (auto folder = platform::log_folder()) settings.folder = *folder;
  if (auto failed = log::init(settings)) {
    std::fprintf(stderr, "[STARTUP] log file unavailable: %s\n", failed->c_str());
    return;
  }
  log::capture_standard_streams();
}

// One console per data folder, claimed before the log or any store is touched. Answers
// false when another console holds the folder: this one then says so, on standard error
// only (the log file is the other console's), and leaves everything there as it is.
// `unlocked` receives why no lock could be taken where the console starts without one.
bool claim_the_data_folder(Shell& shell, platform::UniqueFd& lock, std::string& unlocked) {
  const auto folder = platform::data_folder();
  if (!folder) return true;  // no folder: each store says so itself
  auto claim = platform::claim_data_folder(*folder);
  switch (claim.kind) {
    case platform::DataFolderClaim::Kind::held: lock = std::move(claim.lock); return true;
    case platform::DataFolderClaim::Kind::in_use: {
      const std::string text = platform::data_folder_in_use_text(*folder, claim.holder);
      std::fprintf(stderr, "[STARTUP] %s\n", text.c_str());
      std::fflush(stderr);
      shell.show_start_refusal(text);
      return false;
    }
    case platform::DataFolderClaim::Kind::unavailable:
      // A folder nothing can be written to is still worth reading: the console starts.
      unlocked = std::move(claim.error);
      return true;
  }
  return true;
}

}  // namespace

void run_on_big_stack(const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_t thread;
  bool started =
      pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, k_context_stack) == 0 &&
      pthread_create(&thread, &attr, run_job, const_cast<std::function<void()>*>(&job)) == 0;
  pthread_attr_destroy(&attr);
  if (!started) fatal("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
}

int run_application(Shell& shell, const RunHooks& hooks) {
  // Held until the process ends; the kernel releases it however the process ends.
  platform::UniqueFd data_folder_lock;
  std::string unlocked;
  if (!claim_the_data_folder(shell, data_folder_lock, unlocked)) return 1;
  install_panic_hook();
  // Logging comes next, so that the log file holds every line of the run.
  set_up_logging();
  if (!unlocked.empty()) {
    std::fprintf(stderr,
                 "[STARTUP] The data folder could not be locked (%s): a second console on it "
                 "would not be noticed\n",
                 unlocked.c_str());
  }
  std::printf("[MQTT] mTLS enabled (port 8883)\n");
  std::fflush(stdout);

  // The runtime first, so that it goes last: what the tables below hold (the units' MQTT
  // clients among them) uses its contexts until it is destroyed.
  Runtime runtime;
  auto popups = PopupRegistry::create();
  auto connections = sessions::DeviceConnections::create();
  AppHandle app(runtime, shell);
  app.state().manage(connections);
  app.state().manage(popups);
  app.state().manage(trend::TrendLogState::create(history::HistoryState::create()));
  if (auto chooser = shell.file_chooser())
    app.state().manage(template_dialogs_on(std::move(chooser)));

  shell.use_save_paths(app.save_paths());

  Dispatcher dispatcher(app);
  register_shell_commands(app, dispatcher);
  if (hooks.register_areas) hooks.register_areas(app, dispatcher);

  auto popup_map = popups->map();
  shell.set_event_handler(
      [&app, popup_map](const WindowEvent& event) { handle_window_event(app, popup_map, event); });

  if (hooks.build_app_context) run_on_big_stack(hooks.build_app_context);

  auto ran =
      shell.run(dispatcher, app.events(), [&app, connections] { setup_app(app, connections); });
  if (app.services().finish_shutdown) app.services().finish_shutdown();
  runtime.stop();
  const bool joined = runtime.join_within(k_runtime_join_bound);
  if (!ran) fatal("running the application failed: " + ran.error());
  if (!joined) {
    // The runtime cannot be destroyed while its threads run: end without unwinding.
    std::printf("[SHUTDOWN] A blocking call did not return; ending without it\n");
    std::fflush(stdout);
    log::shutdown();
    std::_Exit(0);
  }
  log::shutdown();
  return 0;
}

}  // namespace corvane::app
