/*
 * Registers the command that swaps the current native dataset for the contents of a package. The
 * coroutine takes the trend job lock, checks the path, the data source and the data folder, and
 * only then hands the slow part to the blocking pool. There the package is unlocked and imported
 * before the other datasets are removed, so a failed import leaves the earlier ones registered.
 * Expected failures come back as command errors, while unmanaged state throws.
 */
#include "native/dataset_import_command.hpp"

#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "core/crypto/secure_bytes.hpp"
#include "native/dataset_registry.hpp"
#include "records/record.hpp"
#include "records/text_trim.hpp"
#include "records/trend/command_results.hpp"
#include "trend/file_data_source.hpp"
#include "trend/recovering_commands.hpp"
#include "trend/trend_log_state.hpp"

namespace corvane::native {
namespace {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

constexpr char k_import_canceled[] = "Import canceled";

// Overwrites the passphrase's whole buffer before it is released.
struct WipedText {
  std::string text;
  // The capacity is wiped, not just the size, because a string that got shorter can keep old bytes
  // past its end. Declaring the destructor also suppresses the implicit move, so moving a closure
  // that holds this type copies the text, and each copy wipes its own buffer.
  ~WipedText() { crypto::secure_wipe(text.data(), text.capacity()); }
};

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Flushed at once, since stdout is usually block-buffered when it goes to a pipe or file.
  std::fflush(stdout);
}

// Steps 8 to 12 of the import, on the blocking pool.
CommandOutcome unlock_and_import(const std::filesystem::path& data_folder,
                                 groups::NativeMasterKeyStore& keys,
                                 const NativePackageUnlocker& unlock, const std::string& path,
                                 const std::string& passphrase, const std::atomic<bool>& cancel) {
  // Unlocking comes first, so a wrong passphrase ends the command before the registry is opened.
  auto package = unlock(path, passphrase);
  if (!package) return host::command_error(package.error());
  auto registry = open_native_registry(data_folder / k_native_datasets_folder, keys);
  if (!registry) return host::command_error(registry.error());
  auto summary = import_native_dataset(*registry, *package);
  if (!summary) return host::command_error(summary.error());
  // A cancel seen only now keeps the new dataset beside the earlier ones.
  if (cancel.load()) return host::command_error(k_import_canceled);
  if (auto replaced = remove_other_native_datasets(*registry, summary->bundle_id); !replaced) {
    // Undoes only what this call added: a dataset that was already registered stays. The result is
    // dropped so that the caller sees the error that stopped the replacement.
    if (!summary->already_imported) (void)remove_native_dataset(*registry, summary->bundle_id);
    return host::command_error("Failed to replace the previous native dataset: " +
                               replaced.error());
  }
  print_line(fmt::format("[TrendLogs] {} encrypted native dataset {} ({} events, {} topics)",
                         summary->already_imported ? "Reopened" : "Imported", summary->bundle_id,
                         summary->record_count, summary->topic_count));
  return records::to_value(
      records::TrendImportResult{true, summary->record_count, summary->topic_count, {}});
}

}  // namespace

Status remove_other_native_datasets(const NativeDatasetRegistry& registry, std::string_view keep) {
  auto datasets = list_native_datasets(registry);
  if (!datasets) return Err(datasets.error());
  for (const auto& dataset : *datasets) {
    if (dataset.bundle_id == keep) continue;
    if (auto removed = remove_native_dataset(registry, dataset.bundle_id); !removed) return removed;
  }
  return {};
}

void register_native_import_command(host::CommandRegistry& commands, AppDataFolder data_folder,
                                    NativePackageUnlocker unlock) {
  // An import that meets a damaged registry sets it aside and says so.
  trend::RecoveringCommands recovering(commands);
  // The captures live in the closure, not in the coroutine frame, so the closure must outlive an
  // import that is suspended.
  recovering.add_task(
      "import_native_format",
      [data_folder, unlock](CommandCall& call) -> asio::awaitable<CommandOutcome> {
        auto state = call.context.state().find<trend::TrendLogState>();
        if (!state) throw std::logic_error("the trend-log state is not managed");
        auto keys = call.context.state().find<groups::NativeMasterKeyStore>();
        if (!keys) throw std::logic_error("the dataset master key store is not managed");
        // Queued behind any running long trend job; held until the import ends.
        auto locking = state->trend_job_lock().lock();
        auto job = co_await std::move(locking);
        const trend::CancelFlag cancel = state->import_cancel();
        // Cleared only once the lock is held. Clearing it earlier could wipe out a cancel meant
        // for an import still running ahead, and not clearing it would let an old cancel stop this
        // one.
        cancel->store(false);
        const WipedText passphrase{call.args.text("passphrase")};
        const std::string path = call.args.text("filePath");
        if (records::trim_white_space(path).empty())
          co_return host::command_error("Choose a Corvane Native Format package to import");
        auto source = trend::resolve_file_data_source(*state);
        if (!source) co_return host::command_error(source.error());
        if (source->source == "csv")
          co_return host::command_error(
              "Delete the current CSV data before importing a Corvane Native Format package.");
        auto folder = data_folder();
        if (!folder)
          co_return host::command_error("Failed to get app data directory: " + folder.error());
        // The last look at the flag before the work starts; after this it is read again only when
        // the import has succeeded.
        if (cancel->load()) co_return host::command_error(k_import_canceled);
        auto work = [folder = *folder, keys, unlock, path, secret = WipedText{passphrase.text},
                     cancel]() -> CommandOutcome {
          return unlock_and_import(folder, *keys, unlock, path, secret.text, *cancel);
        };
        std::optional<CommandOutcome> done;
        std::string failed;
        try {
          auto pending = call.context.runtime().run_blocking_on_user_path(std::move(work));
          done.emplace(co_await std::move(pending));
        } catch (const std::exception& failure) {
          failed = failure.what();
        }
        // No result here means that the worker or its scheduling threw; the handler above saved
        // the message.
        if (!done) co_return host::command_error("Native import worker join error: " + failed);
        co_return std::move(*done);
      });
}

}  // namespace corvane::native
