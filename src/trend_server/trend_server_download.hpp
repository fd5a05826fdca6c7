#pragma once
// The download of one file of a native export plan into the export's staging folder,
// streamed to disk and hashed as it arrives, so a file of any size needs memory for one
// piece only.
//
//   auto file = co_await download_native_file(client, "/native-export/files/" + source +
//                                             "?bundle_id=" + id, label, staging / name);
//   if (file && file->size_bytes == entry.size_bytes && file->sha256 == entry.sha256) ...
//
// Up to three attempts, every failure retried after the pause of `retry_backoff_delay`
// (250 ms, 500 ms; 2 s, 4 s when the unit answered 429). The destination is created anew
// for each attempt that gets a response and is left in place afterwards, whatever the
// outcome. Error: "Trend-server download for {label} failed on attempt 3/3: {reason}".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "trend_server/trend_server_client.hpp"

namespace corvane::trend_server {

struct DownloadedNativeFile {
  std::uint64_t size_bytes = 0;  // saturates instead of wrapping
  std::string sha256;            // 64 lower-case hexadecimal characters
};

asio::awaitable<Result<DownloadedNativeFile>> download_native_file(
    const TrendServerClient& client, std::string_view request_path, std::string_view label,
    const std::filesystem::path& file_path);

}  // namespace corvane::trend_server
