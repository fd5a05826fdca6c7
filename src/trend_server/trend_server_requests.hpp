#pragma once
// The requests sent to a unit's trend server through a TrendServerClient: a JSON record
// by path, the native export plan, the sync plan, the alarm and audit log catalogues, and
// the download of one trend chunk file with its retries.
//
// Endpoints, all after the client's base URL:
//   GET /trendlogs/summary, /trendlogs/catalog, /trendlogs/manifests/{date}
//   GET /trendlogs/sync-plan?start_epoch_ms=&end_epoch_ms=&topics=a,b&include_hash=
//   GET /trendlogs/files/{chunk path}
//   GET /alarmlogs/catalog, /auditlogs/catalog, /{alarmlogs|auditlogs}/day/{%Y_%m_%d}
//   GET /native-export/plan?bundle_id=&include_audit_history=
//   GET /native-export/files/{source path}?bundle_id=
//   POST /native-export/viewer, /native-export/support
//
// Every operation here puts a total time-out of 300 s on each request and runs on the
// calling coroutine; the error texts are what the commands show. Nothing is logged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "records/native/day_manifest.hpp"
#include "records/native/export_plan.hpp"
#include "records/trend/trend_server_responses.hpp"
#include "trend_server/trend_server_client.hpp"

namespace corvane::trend_server {

inline constexpr std::chrono::milliseconds k_trend_request_timeout{300'000};
inline constexpr std::uint64_t k_chunk_download_attempts = 3;

// UTF-8 bytes; letters, digits and "-._~" stay, every other byte becomes "%XX".
std::string url_encode_component(std::string_view text);
// "{path}?bundle_id={encoded}&include_audit_history={true|false}".
std::string native_plan_query(std::string_view path, std::string_view bundle_id,
                              bool include_audit_history);
// "/trendlogs/sync-plan?..." with the parameters in their fixed order.
std::string sync_plan_path(std::optional<std::int64_t> start_epoch_ms,
                           std::optional<std::int64_t> end_epoch_ms,
                           const std::vector<std::string>& topics, bool include_hash);

// The body of a GET of base URL + path, read whole. Errors: "Trend-server request failed:
// {}", "Trend-server request returned {}", "Failed to parse trend-server response: {}"
// (for a body that broke off or is larger than the client's JSON limit).
asio::awaitable<Result<std::vector<std::uint8_t>>> trend_server_get_body(
    const TrendServerClient& client, std::string path,
    std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

// The decoding failure of a body read as a record R.
Result<std::vector<std::uint8_t>> trend_server_body_error(std::string text);

template <class R>
Result<R> decode_trend_server_record(const std::vector<std::uint8_t>& body) {
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  auto record = records::read_trend_server_reply<R>(text);
  if (!record) return Err("Failed to parse trend-server response: " + record.error().text());
  return std::move(*record);
}

// One record R (SummaryResponse, CatalogResponse, Manifest, SyncPlanResponse,
// LogCatalogResponse, NativeExportPlan) from base URL + path.
template <class R>
asio::awaitable<Result<R>> trend_server_get_json(const TrendServerClient& client,
                                                 std::string path) {
  auto body = co_await trend_server_get_body(client, std::move(path));
  if (!body) co_return Err(std::move(body).error());
  co_return decode_trend_server_record<R>(*body);
}

asio::awaitable<Result<records::NativeExportPlan>> request_native_export_plan(
    const TrendServerClient& client, std::string_view bundle_id, bool include_audit_history);

asio::awaitable<Result<records::SyncPlanResponse>> fetch_sync_plan(
    const TrendServerClient& client, std::optional<std::int64_t> start_epoch_ms,
    std::optional<std::int64_t> end_epoch_ms, const std::vector<std::string>& topics,
    bool include_hash);

// The dates of the log catalogue at `path` ("/alarmlogs/catalog", "/auditlogs/catalog").
asio::awaitable<Result<std::vector<std::string>>> fetch_log_catalog(const TrendServerClient& client,
                                                                    std::string path);

// The history import's catalogue of `kind` ("alarm" or "audit", exactly; else "Unknown
// history kind" and nothing sent). None when `cancel_flag` is or becomes set (looked at at
// once and then every 50 ms); the request in flight is then abandoned.
asio::awaitable<Result<std::optional<records::LogCatalogResponse>>> fetch_history_day_catalog(
    const TrendServerClient& client, std::string_view kind,
    std::shared_ptr<const std::atomic<bool>> cancel_flag);

// The bytes of one chunk file. The leading "/" characters of `chunk_path` are dropped
// (the rest is the label in messages); the caller has checked the path already. Up to
// three attempts: time-outs, failures to connect or send and statuses 500-599 are tried
// again after attempt x 250 ms; the last attempt's message is the error:
//   "Trend-server download failed for {label} on attempt {n}/3: {}"
//   "Trend-server download for {label} returned {status text} on attempt {n}/3"
//   "Failed to read trend-server download body for {label} on attempt {n}/3: {}"
asio::awaitable<Result<std::vector<std::uint8_t>>> download_trend_chunk(
    const TrendServerClient& client, std::string_view chunk_path);

}  // namespace corvane::trend_server
