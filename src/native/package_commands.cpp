/*
 * Registers the package inspection command, which rejects a blank path, has the package read by
 * the runtime's blocking runner, and answers with the bundle's information as a value or with an
 * error text.
 */
#include "native/package_commands.hpp"

#include <optional>
#include <string>

#include "native/package_opening.hpp"
#include "records/record.hpp"
#include "records/text_trim.hpp"

namespace corvane::native {
namespace {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

asio::awaitable<CommandOutcome> inspect_native_format(CommandCall& call) {
  std::string path = call.args.text("filePath");
  if (records::is_blank(path))
    co_return host::command_error("Choose a Corvane Native Format package to inspect");
  auto pending = call.context.runtime().run_blocking_on_user_path(
      [path = std::move(path)] { return inspect_native_package(path); });
  // Left empty only when the awaited work threw, which gets the prefixed message; an error that
  // the inspection returned keeps its own text.
  std::optional<Result<records::NativeBundleInfo>> info;
  std::string failed;
  try {
    info.emplace(co_await std::move(pending));
  } catch (const std::exception& failure) {
    failed = failure.what();
  }
  if (!info) co_return host::command_error("Failed to inspect native package: " + failed);
  if (!*info) co_return host::command_error(std::move(*info).error());
  co_return records::to_value(**info);
}

}  // namespace

void register_package_commands(host::CommandRegistry& registry) {
  registry.add_task("inspect_native_format", inspect_native_format);
}

}  // namespace corvane::native
