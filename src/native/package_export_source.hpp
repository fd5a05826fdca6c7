#pragma once
// What a package export needs of a unit's trend server, as an interface: the download of
// one plan file into the staging folder, and the POST of a payload request whose body is
// handed over piece by piece. The trend-server client offers them over HTTPS; tests offer them
// from memory, so the package writer is tested without a server.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"

namespace corvane::native {

struct NativeDownload {
  std::uint64_t size_bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// Takes the pieces of a response body in order; an error stops the transfer.
using PayloadSink = std::function<Status(crypto::ByteView)>;

class NativeExportSource {
 public:
  virtual ~NativeExportSource() = default;
  // Fetches `request_path` into `file_path` with the trend server's own retries; the text
  // of the last attempt's failure names `label`.
  virtual boost::asio::awaitable<Result<NativeDownload>> download_native_file(
      std::string request_path, std::string label, std::filesystem::path file_path) = 0;
  // POSTs `json_body` to `path`. The body of a 2xx answer goes to `sink` as it arrives (from
  // any thread, one piece at a time); the call completes with the status once the body has
  // ended, or at once for any other status. A failure (no response, a broken body, a sink
  // that refused a piece) is its error chain's text.
  virtual boost::asio::awaitable<Result<std::uint16_t>> post_payload(std::string path,
                                                                     std::string json_body,
                                                                     PayloadSink sink) = 0;
};

}  // namespace corvane::native
