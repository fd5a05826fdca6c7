#pragma once
// Fetching one private payload and protecting it on the way: the payload request is
// posted, its body streamed through a bounded queue into the protection job on the
// blocking pool, and the finished file measured (size and SHA-256) for the manifest. The
// whole exchange is tried up to three times; a failed attempt leaves no file behind
// (except when the job ended abnormally or the measuring failed).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "native/package_export_source.hpp"
#include "records/native/bundle_manifest.hpp"

namespace corvane::native {

inline constexpr std::uint64_t k_payload_body_limit = std::uint64_t{1} << 30;
inline constexpr int k_transfer_attempts = 3;

struct ProtectedPayload {
  std::string sha256;
  std::uint64_t size_bytes = 0;
};

struct TransferSettings {
  Runtime& runtime;
  Clock& clock;
  int work_factor = 16;
};

// `progress` gets the running count of body bytes of the current attempt: 0 when a
// successful response begins, then at each MiB passed. Runs on the export's task.
boost::asio::awaitable<Result<ProtectedPayload>> protected_native_transfer(
    NativeExportSource& source, std::string path, std::filesystem::path output_path,
    std::string passphrase, records::NativePayloadRequest request,
    std::function<void(std::uint64_t)> progress, TransferSettings settings);

}  // namespace corvane::native
