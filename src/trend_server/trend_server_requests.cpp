/*
 * Builds paths and queries for the trend server, sends them as GET requests through the client's
 * transport and turns each outcome into bytes, a decoded record or an error text. The JSON
 * operations go through trend_server_get_body, which makes a single attempt; the chunk download
 * calls get itself because it has to tell failures apart to decide on a retry. No state is kept
 * between calls. The client is held by reference across suspensions, so it must outlive the
 * awaited operation.
 */
#include "trend_server/trend_server_requests.hpp"

#include "auth/auth_errors.hpp"

namespace corvane::trend_server {

namespace {

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Leaves the request's method at its default GET and sets no sink, so the whole body ends up in
// the response, bounded by max_body. A null cancel means the request cannot be canceled.
asio::awaitable<HttpOutcome> get(const TrendServerClient& client, std::string url,
                                 std::uint64_t max_body,
                                 std::shared_ptr<const std::atomic<bool>> cancel) {
  HttpRequest request;
  request.url = std::move(url);
  request.total_timeout = k_trend_request_timeout;
  request.max_body_bytes = max_body;
  request.cancel = std::move(cancel);
  co_return co_await client.transport->send(std::move(request));
}

// Separates a response that began and then failed from one that did not arrive, since callers word
// and retry the two differently.
bool broke_after_head(const HttpFailure& failure) {
  return failure.kind == HttpFailureKind::body || failure.kind == HttpFailureKind::sink;
}

// Whether a download attempt that got no response may be tried again.
bool worth_retrying(const HttpFailure& failure) {
  // A refused address, a cancellation and the kind other fall through to false: repeating the same
  // request would not change the first two.
  return failure.kind == HttpFailureKind::timeout || failure.kind == HttpFailureKind::connect ||
         failure.kind == HttpFailureKind::send;
}

std::string attempt_text(std::uint64_t attempt) {
  return std::to_string(attempt) + "/" + std::to_string(k_chunk_download_attempts);
}

}  // namespace

// Works on bytes, not characters, so a multi-byte UTF-8 character becomes several escapes: "é" (C3
// A9) gives "%C3%A9", and a space gives "%20".
std::string url_encode_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and the
    // shift below would index outside hex.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    }
  }
  return out;
}

// The path is inserted as it stands; the bundle id is encoded, so an "&" in it becomes "%26" and
// cannot start another parameter.
std::string native_plan_query(std::string_view path, std::string_view bundle_id,
                              bool include_audit_history) {
  return std::string(path) + "?bundle_id=" + url_encode_component(bundle_id) +
         "&include_audit_history=" + (include_audit_history ? "true" : "false");
}

// Absent times and an empty topic list are left out altogether. With start 5, no end, topics "a"
// and "b c" and include_hash true, the result is
// "/trendlogs/sync-plan?start_epoch_ms=5&topics=a,b%20c&include_hash=true".
std::string sync_plan_path(std::optional<std::int64_t> start_epoch_ms,
                           std::optional<std::int64_t> end_epoch_ms,
                           const std::vector<std::string>& topics, bool include_hash) {
  std::string query;
  auto add = [&](const std::string& part) {
    if (!query.empty()) query += '&';
    query += part;
  };
  if (start_epoch_ms) add("start_epoch_ms=" + std::to_string(*start_epoch_ms));
  if (end_epoch_ms) add("end_epoch_ms=" + std::to_string(*end_epoch_ms));
  if (!topics.empty()) {
    std::string joined;
    for (const auto& topic : topics) {
      if (!joined.empty()) joined += ',';
      // Each topic is encoded before joining, so a comma inside a topic becomes "%2C" and stays
      // distinct from the separating commas.
      joined += url_encode_component(topic);
    }
    add("topics=" + joined);
  }
  add(std::string("include_hash=") + (include_hash ? "true" : "false"));
  return "/trendlogs/sync-plan?" + query;
}

asio::awaitable<Result<std::vector<std::uint8_t>>> trend_server_get_body(
    const TrendServerClient& client, std::string path,
    std::shared_ptr<const std::atomic<bool>> cancel) {
  auto outcome =
      co_await get(client, client.base_url + path, client.limits.max_json_bytes, std::move(cancel));
  if (!outcome) {
    const auto& failure = outcome.error();
    // A body that broke off or passed the limit gets the same prefix as a decoding failure, so
    // callers see one kind of message for an unusable reply.
    if (broke_after_head(failure)) co_return trend_server_body_error(failure.text);
    co_return Err("Trend-server request failed: " + failure.text);
  }
  // The engine does not read the body of such a response, so the status is all there is to report.
  if (!is_success(outcome->status)) {
    co_return Err("Trend-server request returned " + auth::http_status_message(outcome->status));
  }
  co_return std::move(outcome->body);
}

Result<std::vector<std::uint8_t>> trend_server_body_error(std::string text) {
  return Err("Failed to parse trend-server response: " + text);
}

asio::awaitable<Result<records::NativeExportPlan>> request_native_export_plan(
    const TrendServerClient& client, std::string_view bundle_id, bool include_audit_history) {
  // The query is copied into a string of its own before the request starts, so bundle_id has to
  // stay valid just until this coroutine first runs.
  co_return co_await trend_server_get_json<records::NativeExportPlan>(
      client, native_plan_query("/native-export/plan", bundle_id, include_audit_history));
}

asio::awaitable<Result<records::SyncPlanResponse>> fetch_sync_plan(
    const TrendServerClient& client, std::optional<std::int64_t> start_epoch_ms,
    std::optional<std::int64_t> end_epoch_ms, const std::vector<std::string>& topics,
    bool include_hash) {
  co_return co_await trend_server_get_json<records::SyncPlanResponse>(
      client, sync_plan_path(start_epoch_ms, end_epoch_ms, topics, include_hash));
}

asio::awaitable<Result<std::vector<std::string>>> fetch_log_catalog(const TrendServerClient& client,
                                                                    std::string path) {
  auto catalog =
      co_await trend_server_get_json<records::LogCatalogResponse>(client, std::move(path));
  if (!catalog) co_return Err(std::move(catalog).error());
  co_return std::move(catalog->dates);
}

asio::awaitable<Result<std::optional<records::LogCatalogResponse>>> fetch_history_day_catalog(
    const TrendServerClient& client, std::string_view kind,
    std::shared_ptr<const std::atomic<bool>> cancel_flag) {
  using Answer = std::optional<records::LogCatalogResponse>;
  // Cancellation is an empty success, not an error, and it is checked before the kind, so a set
  // flag wins over an unknown kind.
  if (cancel_flag && cancel_flag->load()) co_return Answer();
  std::string path;
  if (kind == "alarm") {
    path = "/alarmlogs/catalog";
  } else if (kind == "audit") {
    path = "/auditlogs/catalog";
  } else {
    co_return Err(std::string("Unknown history kind"));
  }
  // The flag is passed as a copy of the shared pointer because it is read again after the request.
  auto body = co_await trend_server_get_body(client, std::move(path), cancel_flag);
  if (cancel_flag && cancel_flag->load()) co_return Answer();  // the watcher finished first
  // Must follow the flag check: a canceled request also comes back as an error, and would
  // otherwise be reported as a failed one.
  if (!body) co_return Err(std::move(body).error());
  auto catalog = decode_trend_server_record<records::LogCatalogResponse>(*body);
  if (!catalog) co_return Err(std::move(catalog).error());
  co_return Answer(std::move(*catalog));
}

asio::awaitable<Result<std::vector<std::uint8_t>>> download_trend_chunk(
    const TrendServerClient& client, std::string_view chunk_path) {
  // A view into the caller's characters, read again for messages after each attempt, so chunk_path
  // must stay valid until the download ends.
  std::string_view label = chunk_path;
  while (!label.empty() && label.front() == '/') label.remove_prefix(1);
  const std::string url = client.base_url + "/trendlogs/files/" + std::string(label);
  std::string message;
  // With three attempts of up to 300 s each and pauses of 250 ms and 500 ms, a call can last about
  // 900 s.
  for (std::uint64_t attempt = 1; attempt <= k_chunk_download_attempts; ++attempt) {
    const bool last = attempt == k_chunk_download_attempts;
    auto outcome = co_await get(client, url, client.limits.max_file_bytes, nullptr);
    bool retry = false;
    if (!outcome) {
      const auto& failure = outcome.error();
      if (broke_after_head(failure)) {
        message = "Failed to read trend-server download body for " + std::string(label) +
                  " on attempt " + attempt_text(attempt) + ": " + failure.text;
        // Of the failures after the head, just a stalled body is tried again; one that is over the
        // size limit would be so next time too.
        retry = failure.timed_out;
      } else {
        message = "Trend-server download failed for " + std::string(label) + " on attempt " +
                  attempt_text(attempt) + ": " + failure.text;
        retry = worth_retrying(failure);
      }
    } else if (!is_success(outcome->status)) {
      message = "Trend-server download for " + std::string(label) + " returned " +
                auth::http_status_message(outcome->status) + " on attempt " + attempt_text(attempt);
      // A 503 is tried again, while a 404 ends the loop at once with its own message.
      retry = outcome->status >= 500 && outcome->status <= 599;
    } else {
      co_return std::move(outcome->body);
    }
    // Leaves before the pause, so a final failure is returned without waiting.
    if (last || !retry) break;
    co_await client.clock->sleep_for(std::chrono::milliseconds(250) * attempt);
  }
  co_return Err(std::move(message));
}

}  // namespace corvane::trend_server
