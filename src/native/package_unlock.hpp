#pragma once
// Unlocking a native package with its passphrase: the package opened and matched, the
// viewer payload decrypted, digested and read as its envelope in one pass, the support
// payload measured and digested (never decrypted), and the manifest's own digest. Both
// payloads must be exactly the bytes the manifest describes; the first failure wins and
// nothing partial is returned.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "native/package_opening.hpp"
#include "native/package_viewer_envelope.hpp"
#include "native/protected_age.hpp"

namespace corvane::native {

inline constexpr std::uint64_t k_payload_size_limit = std::uint64_t{1} << 30;
inline constexpr int k_max_work_factor = 20;

struct UnlockedNativePackage {
  records::NativeBundleManifest manifest;
  ViewerEnvelopeRecords records;
  std::string manifest_sha256;
  std::shared_ptr<PackageArchive> archive;
};

// Counts what passes; a read that takes the count past `limit` fails with "<label> exceeds
// the supported size limit". The counter is shared with whoever made the guard.
class CountingReadGuard : public ByteSource {
 public:
  CountingReadGuard(std::string label, ByteSource& inner, std::uint64_t limit,
                    std::shared_ptr<std::atomic<std::uint64_t>> counter)
      : label_(std::move(label)), inner_(inner), limit_(limit), counter_(std::move(counter)) {}
  Result<std::size_t> read(crypto::MutableByteView buffer) override;

 private:
  std::string label_;
  ByteSource& inner_;
  std::uint64_t limit_;
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

struct DecryptedViewer {
  records::NativeEnvelopeCounts counts;
  std::uint64_t decrypted_bytes = 0;
  std::uint64_t encrypted_bytes = 0;
};

// Decrypts the viewer payload read from `stream` and reads its envelope into `records`.
// Errors are written out whole ("decrypt native stream; check the package passphrase: ...").
Result<DecryptedViewer> decrypt_viewer_payload(ByteSource& stream, std::string_view passphrase,
                                               std::string_view label,
                                               const records::NativeBundleManifest& manifest,
                                               ViewerEnvelopeRecords& records);

// "<label> encryption work factor <n> exceeds the supported maximum of 20".
std::string work_factor_error(std::string_view label, int work_factor);

Result<UnlockedNativePackage> unlock_native_package(const std::string& path,
                                                    std::string_view passphrase);

}  // namespace corvane::native
