#pragma once
// The age file format, version 1, with one passphrase (scrypt) recipient: the protection
// of a package's private payloads. Written and read as streams of 64 KiB chunks, each
// sealed with ChaCha20-Poly1305; the last chunk carries the final flag, so a file cut at
// any point fails to decrypt instead of reading as complete.
//
//   auto sealer = AgeEncryptor::with_passphrase(passphrase, 16);     // derives the key
//   auto stream = sealer->begin(sink);                               // header and nonce
//   stream->write(bytes); ... stream->finish();                      // final chunk
//
//   auto header = read_age_header(source);                           // recipients, MAC
//   auto reader = open_age_scrypt(std::move(*header), passphrase, 20);
//   reader->read(buffer) ... until it answers 0 at the authenticated end.
//
// Keys, the passphrase copy and plaintext chunks live in buffers that wipe themselves.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/bytes.hpp"
#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"

namespace corvane::native {

inline constexpr std::size_t k_age_chunk_size = 65536;
inline constexpr std::size_t k_age_tag_size = 16;

// Where the encrypted bytes go. `write` takes all of `bytes` or fails.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status write(crypto::ByteView bytes) = 0;
};

// Where bytes come from: the count placed in `buffer`, 0 at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t> read(crypto::MutableByteView buffer) = 0;
};

// Seals the plaintext in chunks as it comes. The sealed chunks go to the sink from a thread
// of the writer's own, one write at a time and in order, while the next ones are sealed; a
// failed write of the sink comes back from a later write() or from finish(). The sink is
// the writer's until finish() returns or the writer is gone.
class AgeStreamWriter {
 public:
  AgeStreamWriter(ByteSink& sink, crypto::SecureBytes payload_key);
  ~AgeStreamWriter();
  AgeStreamWriter(const AgeStreamWriter&) = delete;
  AgeStreamWriter& operator=(const AgeStreamWriter&) = delete;
  Status write(crypto::ByteView plaintext);
  // Seals what is left as the final chunk (empty only when nothing was written) and waits
  // until the sink has taken every chunk.
  Status finish();

 private:
  class WriteBehind;

  // Seals `plaintext` (at most one chunk) as chunk `counter` into sealed_.
  Status seal(std::uint64_t counter, crypto::ByteView plaintext, bool last);
  // Seals a whole chunk that is not known to be the last: it is held until more follows.
  Status seal_whole(crypto::ByteView plaintext);
  Status send_held();

  std::unique_ptr<WriteBehind> out_;
  crypto::SecureBytes key_;
  crypto::SecureBytes chunk_;  // plaintext of a chunk not yet whole: its first buffered_ bytes
  std::size_t buffered_ = 0;
  crypto::MutableByteView sealed_;  // where the chunk sealed last is, until it is sent
  // sealed_ holds a whole chunk not yet sent: only more plaintext shows it was not the
  // last, and finish() seals it again as the final one.
  bool held_ = false;
  std::uint64_t counter_ = 0;  // the next chunk's
  bool finished_ = false;
};

class AgeEncryptor {
 public:
  // A fresh file key wrapped for the passphrase with work factor 2^`log_n`.
  static Result<AgeEncryptor> with_passphrase(std::string_view passphrase, int log_n);
  // Writes the header and the payload nonce; the stream then takes the plaintext.
  Result<std::unique_ptr<AgeStreamWriter>> begin(ByteSink& sink) const;

 private:
  AgeEncryptor() = default;
  crypto::SecureBytes file_key_;
  std::string header_;
};

struct AgeStanza {
  std::string type;
  std::vector<std::string> args;
  std::vector<std::uint8_t> body;
};

// A parsed header and the source positioned at the payload.
struct AgeHeader {
  std::vector<AgeStanza> stanzas;
  std::string mac_input;  // the header up to and including "---"
  std::vector<std::uint8_t> mac;
  std::unique_ptr<ByteSource> payload;
};

// Reads and checks the header's syntax (at most 64 KiB of header). The source must outlive
// the header's payload reader.
Result<AgeHeader> read_age_header(ByteSource& source);

// Why a passphrase could not open a file.
struct AgeOpenError {
  enum class Kind { excessive_work, failed } kind = Kind::failed;
  int log_n = 0;  // the demanded work factor, for excessive_work
  std::string text;
};

// The plaintext of a file whose only recipient is a passphrase. A stanza that demands a
// work factor above `max_log_n` is refused before any key derivation.
Result<std::unique_ptr<ByteSource>, AgeOpenError> open_age_scrypt(AgeHeader header,
                                                                  std::string_view passphrase,
                                                                  int max_log_n);

}  // namespace corvane::native
