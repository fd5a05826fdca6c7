#pragma once
// Protecting one private payload as it arrives: the package passphrase rules and the
// passphrase-protected age stream that the plaintext goes into, bounded in size on both
// sides, written straight to its file. The plaintext never touches the disk.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"
#include "native/protected_age.hpp"
#include "native/protected_chunk_queue.hpp"

namespace corvane::native {

inline constexpr std::uint64_t k_native_stream_limit = std::uint64_t{1} << 30;
inline constexpr int k_native_work_factor = 16;
// Stands in for a blank passphrase unless the installation's settings name another.
inline constexpr std::string_view k_default_package_passphrase =
    "corvane-native-package-passphrase-v01";

// A blank passphrase (empty or only Unicode white space) becomes `default_passphrase`;
// any other is kept as given, white space included.
std::string default_native_passphrase(std::string passphrase, std::string_view default_passphrase);
// The same with the installation's default package passphrase.
std::string default_native_passphrase(std::string passphrase);
// The installation's default package passphrase setting.
std::string installed_default_passphrase();

// Passes bytes on while their total stays within `limit`; a write that would pass it fails
// with "<label> exceeds the supported size limit" and writes nothing.
class LimitedWriter : public ByteSink {
 public:
  LimitedWriter(std::string label, ByteSink& inner, std::uint64_t limit)
      : label_(std::move(label)), inner_(inner), limit_(limit) {}
  Status write(crypto::ByteView bytes) override;
  std::uint64_t count() const { return count_; }

 private:
  std::string label_;
  ByteSink& inner_;
  std::uint64_t limit_;
  std::uint64_t count_ = 0;
};

// Writes to an open file descriptor, retrying interrupted writes.
class FileSink : public ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  Status write(crypto::ByteView bytes) override;

 private:
  int fd_;
};

// The plaintext source over the chunk queue: each buffer is released (and so wiped) as
// soon as it is used up; 0 once the sender closed the queue and it is empty; "Export
// canceled" once the queue was abandoned.
class QueueReader : public ByteSource {
 public:
  explicit QueueReader(std::shared_ptr<PayloadChunkQueue> queue) : queue_(std::move(queue)) {}
  Result<std::size_t> read(crypto::MutableByteView buffer) override;

 private:
  std::shared_ptr<PayloadChunkQueue> queue_;
  crypto::SecureBytes current_;
  std::size_t at_ = 0;
};

// Protects what `source` delivers into `output` under the passphrase, as the age format
// with one scrypt recipient (work factor 2^16) and 64 KiB chunks. Signals readiness through
// `queue` once the header is written, and releases it unsent when it fails before. Errors
// are written out with their context ("initialize native stream encryption: ...").
Status encrypt_native_stream(ByteSink& output, std::string_view passphrase, std::string_view label,
                             ByteSource& source, PayloadChunkQueue& queue,
                             int work_factor = k_native_work_factor);

// The blocking job of one protected transfer attempt: creates (or truncates) `output`,
// protects the queue's plaintext into it with the label "package", and closes it. Errors:
// "create protected native stream: ..." or "protect native stream: ...". The passphrase
// copy wipes itself; the queue's receiving end is closed when the job ends. When the queue
// was abandoned the job also deletes what it wrote, since no caller is left to.
Status protect_native_stream_blocking(const std::filesystem::path& output,
                                      crypto::SecureBytes passphrase,
                                      std::shared_ptr<PayloadChunkQueue> queue,
                                      int work_factor = k_native_work_factor);

}  // namespace corvane::native
