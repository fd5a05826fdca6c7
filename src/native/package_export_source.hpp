#pragma once
// What a package export needs of a unit's trend server, as an interface: the download of
// one plan file into the staging folder, and the POST of a payload request whose body is
// read frame by frame. The trend-server client offers them over HTTPS; tests offer them
// from memory, so the package writer is tested without a server.

#include <cstdint>
#include <filesystem>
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

// A response whose head has arrived.
class PayloadResponse {
 public:
  virtual ~PayloadResponse() = default;
  virtual std::uint16_t status() const = 0;
  // The next frame of the body (it wipes itself), none at the end, or the failure's text
  // (its whole chain).
  virtual boost::asio::awaitable<Result<std::optional<crypto::SecureBytes>>> next_frame() = 0;
};

class NativeExportSource {
 public:
  virtual ~NativeExportSource() = default;
  // Fetches `request_path` into `file_path` with the trend server's own retries; the text
  // of the last attempt's failure names `label`.
  virtual boost::asio::awaitable<Result<NativeDownload>> download_native_file(
      std::string request_path, std::string label, std::filesystem::path file_path) = 0;
  // POSTs `json_body` to `path` and waits for the response head; a failure before any
  // response is its error chain's text.
  virtual boost::asio::awaitable<Result<std::unique_ptr<PayloadResponse>>> post_payload(
      std::string path, std::string json_body) = 0;
};

}  // namespace corvane::native
