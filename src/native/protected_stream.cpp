/*
 * Turns queued plaintext into a passphrase-encrypted age file. protect_native_stream_blocking
 * opens the file and runs encrypt_native_stream, which pulls pieces through QueueReader and pushes
 * them through a plaintext limit, the age stream, an encrypted-size limit and FileSink. The queue
 * is also the way back to the producer: readiness tells it to start, and closing the receiving end
 * tells it to stop.
 */
#include "native/protected_stream.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "native/bundle_checks.hpp"
#include "native/errno_text.hpp"
#include "native/export_canceled.hpp"
#include "platform/connection_settings.hpp"
#include "records/text_trim.hpp"

namespace corvane::native {
namespace {

// The encrypted stream as a sink, so the plaintext limit can sit in front of it.
class StreamSink : public ByteSink {
 public:
  explicit StreamSink(AgeStreamWriter& stream) : stream_(stream) {}
  Status write(crypto::ByteView bytes) override { return stream_.write(bytes); }

 private:
  AgeStreamWriter& stream_;
};

}  // namespace

std::string default_native_passphrase(std::string passphrase, std::string_view default_passphrase) {
  if (!records::trim_white_space(passphrase).empty()) return passphrase;
  crypto::secure_wipe(passphrase.data(), passphrase.capacity());
  return std::string(default_passphrase);
}

std::string installed_default_passphrase() {
  const auto& configured = platform::connection_settings().native_default_passphrase;
  if (configured && !configured->empty()) return *configured;
  return std::string(k_default_package_passphrase);
}

std::string default_native_passphrase(std::string passphrase) {
  // A given passphrase returns here without the settings being read.
  if (!records::trim_white_space(passphrase).empty()) return passphrase;
  return default_native_passphrase(std::move(passphrase), installed_default_passphrase());
}

Status LimitedWriter::write(crypto::ByteView bytes) {
  // Comparing with the room left avoids overflow in count_ + size: with limit 12 and count 10,
  // room is 2, so 3 bytes are refused whole.
  const std::uint64_t room = count_ >= limit_ ? 0 : limit_ - count_;
  if (room < bytes.size()) return Err(label_ + " exceeds the supported size limit");
  if (auto st = inner_.write(bytes); !st) return st;
  count_ += bytes.size();
  return {};
}

Status FileSink::write(crypto::ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(errno_text(errno));
    // Zero would leave `bytes` unchanged and loop forever.
    if (n == 0) return Err("the file accepted no bytes");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> QueueReader::read(crypto::MutableByteView buffer) {
  // A 100-byte piece read into a 64-byte buffer comes out as 64, then 36. The loop skips empty
  // pieces, since a returned 0 means the end to the caller.
  for (;;) {
    if (at_ < current_.size()) {
      const std::size_t n = std::min(buffer.size(), current_.size() - at_);
      std::memcpy(buffer.data(), current_.data() + at_, n);
      at_ += n;
      return n;
    }
    current_.clear();
    at_ = 0;
    auto next = queue_->pop_blocking();
    // pop_blocking gives none both at the end and on abandonment; taking the second for the first
    // would finish a cut-off stream as complete.
    if (!next && queue_->abandoned()) return Err(std::string(k_export_canceled));
    if (!next) return std::size_t{0};
    current_ = std::move(*next);
  }
}

Status encrypt_native_stream(ByteSink& output, std::string_view passphrase, std::string_view label,
                             ByteSource& source, PayloadChunkQueue& queue, int work_factor) {
  if (auto st = check_passphrase_length(passphrase, label); !st) {
    // Every return before signal_ready does this, so a producer in wait_ready_blocking gets false
    // instead of waiting on.
    queue.release_readiness();
    return st;
  }
  auto copy = crypto::SecureBytes::from_text(passphrase);
  auto encryptor = AgeEncryptor::with_passphrase(copy.text(), work_factor);
  copy.clear();
  if (!encryptor) {
    queue.release_readiness();
    return Err("initialize native passphrase encryption: " + encryptor.error());
  }
  LimitedWriter encrypted("encrypted native entry", output, k_native_stream_limit);
  auto stream = encryptor->begin(encrypted);
  if (!stream) {
    queue.release_readiness();
    return Err("initialize native stream encryption: " + stream.error());
  }
  StreamSink stream_sink(**stream);
  // Both limits are 1 GiB, but age adds a 16-byte tag to each 64 KiB chunk, so a payload just
  // under the limit fails on the encrypted side.
  LimitedWriter plaintext("native plaintext stream", stream_sink, k_native_stream_limit);
  queue.signal_ready();

  crypto::SecureBytes buffer(k_age_chunk_size);
  for (;;) {
    auto got = source.read(buffer.mutable_view());
    if (!got) return Err(std::move(got).error());
    if (*got == 0) break;
    if (auto st = plaintext.write(buffer.view().first(*got)); !st) return st;
  }
  if (auto st = (*stream)->finish(); !st) {
    return Err("finish native stream encryption: " + st.error());
  }
  return {};
}

Status protect_native_stream_blocking(const std::filesystem::path& output,
                                      crypto::SecureBytes passphrase,
                                      std::shared_ptr<PayloadChunkQueue> queue, int work_factor) {
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved first, as the queue calls may change errno.
    const int error = errno;
    queue->release_readiness();
    queue->close_receiver();
    return Err("create protected native stream: " + errno_text(error));
  }
  FileSink sink(fd);
  QueueReader reader(queue);
  Status protected_stream =
      encrypt_native_stream(sink, passphrase.text(), "package", reader, *queue, work_factor);
  passphrase.clear();
  // Frees a producer blocked on a full queue when encryption failed midway; its push then answers
  // receiver_gone.
  queue->close_receiver();
  const bool closed = ::close(fd) == 0;
  if (queue->abandoned()) {
    // Nobody is left to delete the part written.
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
  }
  // An encryption error outranks a failed close.
  if (!protected_stream) return Err("protect native stream: " + protected_stream.error());
  if (!closed) return Err("protect native stream: " + errno_text(errno));
  return {};
}

}  // namespace corvane::native
