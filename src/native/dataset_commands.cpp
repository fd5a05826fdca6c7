/*
 * Answers front-end commands on native datasets, each working on a registry context opened for
 * that one call. A command resolves the data folder, takes the key store from the area state,
 * opens the registry and turns a failed Result into a command error; a missing shared state object
 * throws instead. Listing, topics and deletion run as blocking commands, while the export is a
 * coroutine that checks its request and then hands the file work to the blocking pool.
 * Registration also installs two hooks on TrendLogState, so that state has to exist by then for
 * the hooks to be set.
 */
#include "native/dataset_commands.hpp"

#include <optional>
#include <stdexcept>
#include <system_error>

#include "native/dataset_queries.hpp"
#include "native/dataset_registry.hpp"
#include "native/dataset_set_aside.hpp"
#include "native/native_log_csv.hpp"
#include "records/native/native_commands.hpp"
#include "records/record.hpp"
#include "records/text_trim.hpp"
#include "records/trend/command_results.hpp"
#include "trend/csv_export_file.hpp"
#include "trend/recovering_commands.hpp"
#include "trend/trend_log_state.hpp"
#include "trend/trend_progress_events.hpp"

namespace corvane::native {
namespace {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

// Reported as columns_exported without being measured from the written file, so it has to stay
// equal to the number of columns the CSV writer puts out.
constexpr std::uint64_t k_log_csv_columns = 8;

// Throws rather than returning an error, because a missing store is a wiring mistake and not
// something the user can correct. Callers dereference the returned pointer inside a call
// expression, where the temporary keeps the store alive until that call returns.
std::shared_ptr<groups::NativeMasterKeyStore> key_store_of(host::AreaContext& context) {
  auto keys = context.state().find<groups::NativeMasterKeyStore>();
  if (!keys) throw std::logic_error("the dataset master key store is not managed");
  return keys;
}

template <class T>
host::Value list_value(const std::vector<T>& items) {
  host::Value list = host::Value::array();
  for (const auto& item : items) list.push_back(records::to_value(item));
  return list;
}

// The registered datasets as file mode sees them. Without a registry file nothing was
// ever imported: that answers an empty list without creating the folder or the key.
Result<std::vector<trend::NativeDatasetSummary>> registered_datasets(
    const AppDataFolder& data_folder, groups::NativeMasterKeyStore& keys) {
  auto folder = data_folder();
  if (!folder) return Err("Failed to get app data directory: " + folder.error());
  std::error_code error;
  // The error_code overload does not throw; a path that cannot be examined counts as absent and
  // gives the empty list too.
  if (!std::filesystem::exists(*folder / k_native_datasets_folder / k_registry_file, error))
    return std::vector<trend::NativeDatasetSummary>();
  auto registry = native_datasets_dir(data_folder, keys);
  if (!registry) return Err(registry.error());
  auto datasets = list_native_datasets(*registry);
  if (!datasets) return Err(datasets.error());
  std::vector<trend::NativeDatasetSummary> summaries;
  for (auto& dataset : *datasets) {
    summaries.push_back({std::move(dataset.bundle_id), std::move(dataset.source_alias),
                         dataset.alarm_count, dataset.audit_count});
  }
  return summaries;
}

// The request is checked on the task, before anything is opened; the registry and the
// file work go to the blocking pool.
asio::awaitable<CommandOutcome> export_native_log_csv(CommandCall& call,
                                                      AppDataFolder data_folder) {
  const auto& request = call.args.record<records::NativeLogExportRequest>("request");
  auto state = call.context.state().find<trend::TrendLogState>();
  if (!state) throw std::logic_error("the trend-log state is not managed");
  // The flag is taken on the task, before the request checks, and the work lambda below holds its
  // own copy of it.
  const trend::CancelFlag cancel = state->begin_export();
  // Trimming serves only this test: an id of nothing but spaces is refused, while any other id
  // goes on exactly as it was sent.
  if (records::trim_white_space(request.bundle_id).empty())
    co_return host::command_error("Choose a native dataset to export");
  if (auto usable = trend::check_csv_output_path(request.output_path); !usable)
    co_return host::command_error(usable.error());
  auto& events = call.context.events();
  // The request's values are copied into the lambda, but call and events are held by reference.
  // That relies on the coroutine waiting for the work before it ends.
  auto work = [&call, &events, data_folder = std::move(data_folder), cancel,
               export_request =
                   NativeLogCsvRequest{request.bundle_id, request.kind, request.use_24_hour_time,
                                       request.output_path}]() -> Result<std::uint64_t> {
    // Opened inside the work, so the master key is in memory on the pool thread for the length of
    // the export and is dropped with the registry when the lambda returns.
    auto registry = native_datasets_dir(data_folder, *key_store_of(call.context));
    if (!registry) return Err(registry.error());
    const trend::LogCsvProgress progress = [&events](const records::TrendProgress& step) {
      trend::emit_trend_progress(events, step.stage, step.completed, step.total);
    };
    return write_native_log_csv(*registry, export_request, progress, *cancel);
  };
  // Two layers keep two failures apart: an empty optional means the work threw, and a Result
  // holding an error means it ran and reported a failure.
  std::optional<Result<std::uint64_t>> rows;
  std::string failed;
  try {
    auto pending = call.context.runtime().run_blocking_on_user_path(std::move(work));
    rows.emplace(co_await std::move(pending));
  } catch (const std::exception& failure) {
    failed = failure.what();
  }
  if (!rows) co_return host::command_error("Native log export worker join error: " + failed);
  if (!*rows) co_return host::command_error(rows->error());
  records::CsvExportResult result;
  result.success = true;
  // The first star opens the optional and the second the Result; both were checked just above.
  result.rows_exported = **rows;
  result.columns_exported = k_log_csv_columns;
  result.output_path = request.output_path;
  co_return records::to_value(result);
}

}  // namespace

Result<NativeDatasetRegistry> native_datasets_dir(const AppDataFolder& data_folder,
                                                  groups::NativeMasterKeyStore& keys) {
  auto folder = data_folder();
  if (!folder) return Err("Failed to get app data directory: " + folder.error());
  return open_native_registry(*folder / k_native_datasets_folder, keys);
}

void register_native_dataset_commands(host::AreaContext& context, host::CommandRegistry& commands,
                                      AppDataFolder data_folder) {
  // Without the trend-log state the hooks are skipped and the commands are still registered; an
  // export then throws if the state is still missing when it runs.
  if (auto state = context.state().find<trend::TrendLogState>()) {
    // The hook keeps a reference to the context, which must therefore outlive it, and its own copy
    // of data_folder. The key store is looked up at each call, not at registration.
    state->set_native_datasets([&context, data_folder] {
      return registered_datasets(data_folder, *key_store_of(context));
    });
    state->set_native_store_check(
        [&context,
         data_folder](std::span<const std::filesystem::path> damaged) -> std::vector<std::string> {
          auto folder = data_folder();
          // With no data folder there is nothing to check, so the hook reports nothing rather than
          // an error.
          if (!folder) return {};
          return check_native_datasets_folder(*folder / k_native_datasets_folder,
                                              *key_store_of(context), damaged);
        });
  }
  // A command that meets a damaged registry or dataset sets it aside and says so.
  trend::RecoveringCommands recovering(commands);

  recovering.add_blocking(
      "get_native_datasets", [data_folder](CommandCall& call) -> CommandOutcome {
        auto registry = native_datasets_dir(data_folder, *key_store_of(call.context));
        if (!registry) return host::command_error(registry.error());
        auto datasets = list_native_datasets(*registry);
        if (!datasets) return host::command_error(datasets.error());
        return list_value(*datasets);
      });

  recovering.add_blocking(
      "get_native_dataset_topics", [data_folder](CommandCall& call) -> CommandOutcome {
        auto registry = native_datasets_dir(data_folder, *key_store_of(call.context));
        if (!registry) return host::command_error(registry.error());
        auto topics = list_native_topics(*registry, call.args.text("bundleId"));
        if (!topics) return host::command_error(topics.error());
        return list_value(*topics);
      });

  recovering.add_blocking(
      "delete_native_dataset", [data_folder](CommandCall& call) -> CommandOutcome {
        const std::string bundle_id = call.args.text("bundleId");
        // A blank id is refused before the registry is opened, so it gets this message and not one
        // from the deletion.
        if (records::trim_white_space(bundle_id).empty())
          return host::command_error("Choose a native dataset to delete");
        auto registry = native_datasets_dir(data_folder, *key_store_of(call.context));
        if (!registry) return host::command_error(registry.error());
        if (auto removed = remove_native_dataset(*registry, bundle_id); !removed)
          return host::command_error(removed.error());
        // A null value is the successful answer of a command that has nothing to return.
        return host::Value(nullptr);
      });

  // The coroutine takes data_folder by value, so its frame owns a copy that lasts across the
  // suspension.
  recovering.add_task("export_native_log_csv", [data_folder](CommandCall& call) {
    return export_native_log_csv(call, data_folder);
  });
}

}  // namespace corvane::native
