/*
 * Runs the export command from its arguments to a result record. It takes the single export
 * permit, checks the output path, fetches a plan with a client for the unit's trend server, and
 * hands the plan to export_native_package together with a TrendServerExportSource, which adapts
 * that client to the export's source interface. The client that got the plan therefore also does
 * the downloads and payload requests. Registration also posts a sweep of leftover staging folders.
 */
#include "native/package_export_command.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include <boost/asio/post.hpp>

#include "auth/auth_client.hpp"
#include "core/crypto/secure_bytes.hpp"
#include "core/uuid.hpp"
#include "native/package_export.hpp"
#include "native/protected_stream.hpp"
#include "platform/user_files.hpp"
#include "records/native/native_commands.hpp"
#include "records/record.hpp"
#include "records/text_trim.hpp"
#include "trend/trend_log_state.hpp"
#include "trend/trend_progress_events.hpp"
#include "trend/trend_server_access.hpp"
#include "trend_server/trend_server_client.hpp"
#include "trend_server/trend_server_download.hpp"
#include "trend_server/trend_server_requests.hpp"

namespace corvane::native {
namespace {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;
using trend_server::HttpRequest;
using trend_server::TrendServerClient;

constexpr std::string_view rejected_sign_in =
    "The unit rejected this Korbethimal's sign-in. Re-sign in to the device and export again.";

// The export's view of one unit's trend server.
class TrendServerExportSource final : public NativeExportSource {
 public:
  explicit TrendServerExportSource(TrendServerClient client) : client_(std::move(client)) {}

  asio::awaitable<Result<NativeDownload>> download_native_file(
      std::string request_path, std::string label, std::filesystem::path file_path) override {
    auto downloading = trend_server::download_native_file(client_, request_path, label, file_path);
    auto file = co_await std::move(downloading);
    if (!file) co_return Err(std::move(file).error());
    co_return NativeDownload{file->size_bytes, file->sha256};
  }

  asio::awaitable<Result<std::uint16_t>> post_payload(std::string path, std::string json_body,
                                                      PayloadSink sink) override {
    HttpRequest request;
    request.url = client_.base_url + path;
    request.method = "POST";
    request.body = std::move(json_body);
    request.content_type = "application/json";
    // Only the view type is converted; the status from sink goes back to the transport, so a
    // refused piece can stop the transfer.
    request.sink = [sink = std::move(sink)](std::span<const std::uint8_t> piece) {
      return sink(crypto::ByteView(piece.data(), piece.size()));
    };
    auto sending = client_.transport->send(std::move(request));
    auto outcome = co_await std::move(sending);
    if (!outcome) co_return Err(std::move(outcome).error().text);
    // A response with any HTTP status is a successful result here; only a failed send is an error,
    // and judging the status is left to the caller.
    co_return outcome->status;
  }

 private:
  TrendServerClient client_;
};

// The unit's trend server with a bearer from its session, built as for every other
// trend-server command (with the run's own trust settings where a test manages them).
asio::awaitable<Result<TrendServerClient>> unit_trend_client(CommandCall& call,
                                                             const std::string& ip) {
  auto minting = trend::mint_trend_target(call.context, ip);
  auto target = co_await std::move(minting);
  if (!target) co_return Err(std::move(target).error());
  co_return trend::build_trend_client(call.context, *target);
}

// The plan, asked for once more with a fresh session when the unit refused the bearer.
asio::awaitable<Result<std::pair<TrendServerClient, records::NativeExportPlan>>> fetch_plan(
    CommandCall& call, const std::string& ip, const std::string& bundle_id, bool audit) {
  // At most two rounds: a 401 in the first drops the session and mints a new target, a 401 in the
  // second gives the sign-in message. Any other failure ends the loop at once with its own text.
  for (int attempt = 1;; ++attempt) {
    auto building = unit_trend_client(call, ip);
    auto client = co_await std::move(building);
    if (!client) co_return Err(std::move(client).error());
    auto requesting = trend_server::request_native_export_plan(*client, bundle_id, audit);
    auto plan = co_await std::move(requesting);
    if (plan) co_return std::pair{std::move(*client), std::move(*plan)};
    // The failure is examined as text, so the status is recognised by this wording alone; changing
    // the wording where it is made would turn off the retry.
    if (plan.error().find("HTTP 401") == std::string::npos) co_return Err(plan.error());
    if (attempt == 2) co_return Err(std::string(rejected_sign_in));
    if (auto auth = call.context.state().find<auth::AuthClient>()) auth->remove_session(ip);
  }
}

asio::awaitable<CommandOutcome> export_device_native_format(CommandCall& call) {
  auto state = call.context.state().find<trend::TrendLogState>();
  if (!state) co_return host::command_error("Trend log state is not available");
  // Tried, not waited for: a second call fails at once. The permit stays in this coroutine's frame
  // until the command ends.
  auto permit = state->native_export_lock().try_lock();
  if (!permit) co_return host::command_error("A Corvane Native Format export is already running.");
  // Started only with the permit in hand, so a refused call does not touch the cancel state of the
  // running export.
  const trend::CancelFlag cancel = state->begin_export();
  const auto& request = call.args.record<records::NativeExportRequest>("request");
  std::string passphrase = default_native_passphrase(request.passphrase.value_or(""));
  // Wipes on every return below. Being declared after passphrase, it is destroyed first, while the
  // string still exists; capacity covers the whole buffer, not just the current length.
  struct Wipe {
    std::string& text;
    ~Wipe() { crypto::secure_wipe(text.data(), text.capacity()); }
  } wipe{passphrase};
  if (records::trim_white_space(request.output_path).empty()) {
    co_return host::command_error("Choose a Corvane Native Format output path");
  }
  // The rename at the end would replace a folder's entry, a FIFO or a device node.
  if (platform::holds_other_than_regular_file(request.output_path))
    co_return host::command_error("Choose a valid Corvane Native Format output path");
  const bool audit = request.include_audit_history.value_or(true);
  std::string bundle_id = new_uuid_v4();
  // A UUID's text has 36 characters, 4 of them dashes; the 32 left match what the leftover sweep
  // expects after the folder prefix.
  std::erase(bundle_id, '-');
  trend::emit_trend_progress(call.context.events(), "Planning secure package", 0, 1);

  const std::string ip(records::trim_white_space(request.ip_address));
  auto fetching = fetch_plan(call, ip, bundle_id, audit);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return host::command_error(std::move(fetched).error());
  // Only the client is moved out of the pair; the plan stays in fetched, which must outlive the
  // export that takes it by reference.
  TrendServerExportSource source(std::move(fetched->first));
  PackageExportContext context{source, call.context.events(), *cancel,
                               TransferSettings{call.context.runtime(), default_clock()},
                               std::filesystem::temp_directory_path()};
  auto exporting = export_native_package(fetched->second, context, request.output_path, passphrase);
  auto counts = co_await std::move(exporting);
  if (!counts) co_return host::command_error(std::move(counts).error());
  co_return records::to_value(records::NativeExportResult{
      request.output_path, counts->files_exported, counts->bytes_exported});
}

}  // namespace

void register_package_export_command(host::AreaContext& context, host::CommandRegistry& registry) {
  registry.add_task("export_device_native_format", export_device_native_format);
  asio::post(context.runtime().blocking_executor(), [] {
    // The error_code form keeps a missing temporary folder from throwing on the executor's thread;
    // the sweep is then skipped.
    std::error_code error;
    const auto temp_folder = std::filesystem::temp_directory_path(error);
    if (!error) remove_leftover_export_staging(temp_folder);
  });
}

}  // namespace corvane::native
