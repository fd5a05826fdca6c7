/*
 * Fetches one file over HTTP straight to disk, hashing and counting the bytes on the way. Each
 * attempt has its own Destination, so digest and count start from zero; the request's sink feeds
 * it piece by piece, and only a 2xx answer whose file also closes without error gives a result.
 * Any other end becomes a message, which also steers the pause before the next attempt.
 */
#include "trend_server/trend_server_download.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "auth/auth_errors.hpp"
#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"

namespace corvane::trend_server {

namespace {

constexpr std::uint64_t k_attempts = 3;

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// One attempt's destination: opened on the first piece of a good response.
struct Destination {
  std::filesystem::path path;
  std::unique_ptr<std::FILE, FileClose> file;
  crypto::Sha256 digest;
  std::uint64_t count = 0;

  Status open() {
    file.reset(std::fopen(path.c_str(), "wb"));
    if (!file) return Err("create " + path.string() + ": " + std::strerror(errno));
    return {};
  }
  // Hashes and counts a piece only after the write reported no error.
  Status take(std::span<const std::uint8_t> piece) {
    if (!file) {
      if (auto opened = open(); !opened) return opened;
    }
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file.get()) == 0) {
      return Err("write " + path.string() + ": " + std::strerror(errno));
    }
    if (std::ferror(file.get()) != 0) {
      return Err("write " + path.string() + ": " + std::strerror(errno));
    }
    digest.update(piece);
    // With the count 5 below the maximum, a piece of 10 bytes adds 5 and the count stays there.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - count;
    count += std::min<std::uint64_t>(piece.size(), room);
    return {};
  }
  Status finish() {
    // An empty body may bring no piece at all; the empty file is then created here.
    if (!file) {
      if (auto opened = open(); !opened) return opened;
    }
    if (std::fflush(file.get()) != 0)
      return Err("write " + path.string() + ": " + std::strerror(errno));
    // Released first because fclose ends the stream even when it fails; the deleter must not close
    // it again.
    auto* raw = file.release();
    if (std::fclose(raw) != 0) return Err("write " + path.string() + ": " + std::strerror(errno));
    return {};
  }
};

}  // namespace

asio::awaitable<Result<DownloadedNativeFile>> download_native_file(
    const TrendServerClient& client, std::string_view request_path, std::string_view label,
    const std::filesystem::path& file_path) {
  const std::string url = client.base_url + std::string(request_path);
  std::string message;
  for (std::uint64_t attempt = 1; attempt <= k_attempts; ++attempt) {
    auto destination = std::make_shared<Destination>();
    destination->path = file_path;
    HttpRequest request;
    request.url = url;
    // Runs on the engine's thread; the shared pointer keeps the destination alive for as long as
    // the transfer holds the sink.
    request.sink = [destination](std::span<const std::uint8_t> piece) {
      return destination->take(piece);
    };
    auto outcome = co_await client.transport->send(std::move(request));
    std::string error;
    if (!outcome) {
      const auto& failure = outcome.error();
      if (failure.kind == HttpFailureKind::sink) {
        error = failure.text;
      } else if (failure.kind == HttpFailureKind::body) {
        error = "write " + file_path.string() + ": " + failure.text;
      } else {
        error = failure.text;
      }
    } else if (outcome->status < 200 || outcome->status > 299) {
      // The pause is worked out from the attempt number and the message alone, so the status must
      // reach it through this text.
      error = auth::http_status_message(outcome->status);
    } else if (auto finished = destination->finish(); !finished) {
      error = finished.error();
    } else {
      const auto digest = destination->digest.finish();
      co_return DownloadedNativeFile{destination->count, hex_encode(digest)};
    }
    destination->file.reset();
    message = "Trend-server download for " + std::string(label) + " failed on attempt " +
              std::to_string(attempt) + "/" + std::to_string(k_attempts) + ": " + error;
    if (attempt == k_attempts) break;
    co_await client.clock->sleep_for(auth::retry_backoff_delay(attempt, message));
  }
  co_return Err(std::move(message));
}

}  // namespace corvane::trend_server
