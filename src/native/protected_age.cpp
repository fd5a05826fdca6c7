/*
 * Seals a plaintext stream under a passphrase in the age v1 format and opens such a file again.
 * Both directions share one key chain: scrypt turns the passphrase into a wrap key, that key
 * covers a random file key, and HKDF derives the header MAC key and the payload key from the file
 * key. Sealing sends header, nonce and then chunks, which pass through a ring of buffers to a
 * writing thread; without finish() the output has no final chunk. Opening parses the header before
 * any key exists, checks its MAC once the file key is unwrapped, and decrypts chunks as the caller
 * reads.
 */
#include "native/protected_age.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/base64.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/constant_time.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/scrypt.hpp"
#include "core/crypto/sha256.hpp"

namespace corvane::native {
namespace {

using crypto::ByteView;
using crypto::SecureBytes;

constexpr std::string_view intro = "age-encryption.org/v1";
constexpr std::string_view scrypt_label = "age-encryption.org/v1/scrypt";
constexpr std::size_t file_key_size = 16;
constexpr std::size_t salt_size = 16;
constexpr std::size_t nonce_size = 16;
// 65536 bytes of ciphertext plus the 16-byte tag, 65552 in all; only the final chunk may be
// shorter.
constexpr std::size_t sealed_chunk_size = k_age_chunk_size + k_age_tag_size;
constexpr std::size_t header_limit = 65536;
// A stanza body line shorter than this ends the body, so writer and reader must agree on it.
constexpr std::size_t body_columns = 64;

// The info string "header" keeps this key apart from the payload key, which comes from the same
// file key with the info "payload" and the nonce as salt.
Result<SecureBytes> header_key(ByteView file_key) {
  return crypto::hkdf_sha256(file_key, {}, crypto::as_bytes("header"), 32);
}

// The scrypt salt is the label followed by the stanza's salt, 28 + 16 = 44 bytes. With r = 8 and p
// = 1 scrypt needs about 2^log_n KiB of memory: 64 MiB for 16, 1 GiB for 20. Both callers refuse a
// log_n below 1 before the shift.
Result<SecureBytes> scrypt_wrap_key(std::string_view passphrase, ByteView salt, int log_n) {
  std::vector<std::uint8_t> full_salt(scrypt_label.begin(), scrypt_label.end());
  full_salt.insert(full_salt.end(), salt.begin(), salt.end());
  crypto::ScryptParams params{std::uint64_t{1} << log_n, 8, 1};
  return crypto::scrypt(crypto::as_bytes(passphrase), full_salt, params, 32);
}

// Bytes 0 to 10 hold the counter in big-endian order, of which the first three stay zero, and byte
// 11 is the final flag. Counter 258 (0x0102) gives nonce[9] = 1 and nonce[10] = 2. Since the flag
// is part of the nonce, a chunk sealed as final does not open as an ordinary one, nor the other
// way round.
std::array<std::uint8_t, crypto::k_aead_nonce_size> chunk_nonce(std::uint64_t counter, bool last) {
  std::array<std::uint8_t, crypto::k_aead_nonce_size> nonce{};
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

// Wraps at 64 characters and returns only after a short line, because that is how the reader finds
// the end. A 32-byte body gives one line of 43 characters; a 48-byte body gives 64 characters and
// so needs an empty line after it.
std::string body_lines(ByteView body) {
  const std::string text = base64_encode_unpadded(body);
  std::string lines;
  for (std::size_t at = 0;; at += body_columns) {
    const std::string_view line =
        std::string_view(text).substr(std::min(at, text.size()), body_columns);
    lines.append(line);
    lines.push_back('\n');
    if (line.size() < body_columns) return lines;
  }
}

// The header bytes come through a buffer; what it read past the header starts the payload.
class PrefixedSource : public ByteSource {
 public:
  PrefixedSource(ByteSource& source, std::vector<std::uint8_t> prefix)
      : source_(source), prefix_(std::move(prefix)) {}
  Result<std::size_t> read(crypto::MutableByteView buffer) override {
    // The prefix is used up before the source is touched. A read that reaches its end comes back
    // short instead of going on into the source, so callers have to loop for an exact count.
    if (at_ < prefix_.size()) {
      const std::size_t n = std::min(buffer.size(), prefix_.size() - at_);
      std::memcpy(buffer.data(), prefix_.data() + at_, n);
      at_ += n;
      return n;
    }
    return source_.read(buffer);
  }

 private:
  ByteSource& source_;
  std::vector<std::uint8_t> prefix_;
  std::size_t at_ = 0;
};

// Splits the source into lines while keeping two things for later: the exact bytes of the lines
// handed out, which the MAC covers, and the bytes read beyond them, which belong to the payload.
class HeaderLines {
 public:
  explicit HeaderLines(ByteSource& source) : source_(source) {}

  // The next line without its LF.
  Result<std::string> next() {
    for (;;) {
      const auto lf = std::find(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), buffer_.end(),
                                std::uint8_t{'\n'});
      if (lf != buffer_.end()) {
        std::string line(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), lf);
        at_ = static_cast<std::size_t>(lf - buffer_.begin()) + 1;
        // The LF goes back in, so that consumed_ matches the file byte for byte; the MAC would not
        // match otherwise.
        consumed_.append(line).push_back('\n');
        return line;
      }
      // Nothing is ever removed from buffer_, so its size counts the whole header read so far, and
      // a source that sends no LF is stopped here instead of filling memory.
      if (buffer_.size() >= header_limit) return Err("header is too long");
      std::array<std::uint8_t, 4096> more{};
      auto got = source_.read(more);
      if (!got) return Err(std::move(got).error());
      if (*got == 0) return Err("header is truncated");
      buffer_.insert(buffer_.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(*got));
    }
  }
  std::string& consumed() { return consumed_; }
  // Meant for after the last header line: a later next() would move at_ past bytes already given
  // away here.
  std::vector<std::uint8_t> rest() {
    return {buffer_.begin() + static_cast<std::ptrdiff_t>(at_), buffer_.end()};
  }

 private:
  ByteSource& source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;
  std::string consumed_;
};

// Accepts visible ASCII, 0x21 to 0x7E. Bytes from 0x80 up fail whether char is signed or not: as
// negative values they miss the first test, as large ones the second.
bool is_argument(std::string_view arg) {
  if (arg.empty()) return false;
  return std::all_of(arg.begin(), arg.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Keeps empty parts, so "a  b" with two spaces gives "a", "" and "b". is_argument() then rejects
// the empty one, which is how doubled, leading and trailing spaces become errors. The result has
// at least one part even for empty text.
std::vector<std::string> split_spaces(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(' ', begin);
    parts.emplace_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) return parts;
    begin = end + 1;
  }
}

// Decrypts one chunk at a time and hands out plaintext only after that chunk's tag has been
// verified. Earlier chunks may already be with the caller when a later one fails, so the data
// counts as complete only once read() has answered 0.
class AgeStreamReader : public ByteSource {
 public:
  AgeStreamReader(std::unique_ptr<ByteSource> payload, SecureBytes key)
      : payload_(std::move(payload)), key_(std::move(key)) {}

  Result<std::size_t> read(crypto::MutableByteView buffer) override {
    // Runs again after next_chunk() because an empty file decrypts to an empty final chunk: at_
    // still equals the size, done_ is set, and the next round answers 0.
    while (at_ == plain_.size()) {
      if (done_) return std::size_t{0};
      if (auto st = next_chunk(); !st) return Err(std::move(st).error());
    }
    const std::size_t n = std::min(buffer.size(), plain_.size() - at_);
    std::memcpy(buffer.data(), plain_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  // Reads ahead one byte past a full sealed chunk, so the last chunk is known as such.
  Status next_chunk() {
    // Sources may return less than asked, so this fills up to 65553 bytes or until the source
    // ends. The extra byte stays in pending_ and becomes the first byte of the next chunk.
    while (pending_.size() <= sealed_chunk_size && !source_ended_) {
      const std::size_t old = pending_.size();
      pending_.resize(sealed_chunk_size + 1);
      auto got = payload_->read(crypto::MutableByteView(pending_).subspan(old));
      if (!got) {
        pending_.resize(old);
        return Err(std::move(got).error());
      }
      pending_.resize(old + *got);
      if (*got == 0) source_ended_ = true;
    }
    // At most 65552 bytes here means the source has ended. With a payload of exactly 65552 bytes
    // the loop asks for one more, gets 0, and the full chunk is taken as the last.
    const bool last = pending_.size() <= sealed_chunk_size;
    const std::size_t take = last ? pending_.size() : sealed_chunk_size;
    if (take < k_age_tag_size) return Err("payload is truncated");
    const auto nonce = chunk_nonce(counter_, last);
    auto plain = crypto::chacha20_poly1305_decrypt(key_, nonce, ByteView(pending_.data(), take));
    if (!plain) return Err("payload chunk failed authentication (damaged or truncated)");
    // An empty final chunk is valid only as chunk 0, for empty plaintext. After a full chunk it is
    // refused, since the writer marks that full chunk as final instead.
    if (last && plain->empty() && counter_ > 0) return Err("final chunk is empty");
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
    plain_ = std::move(*plain);
    at_ = 0;
    // State moves on only after every check has passed; the counter in the nonce ties each chunk
    // to its position, so swapped or missing chunks fail to decrypt.
    ++counter_;
    done_ = last;
    return {};
  }

  std::unique_ptr<ByteSource> payload_;
  SecureBytes key_;
  std::vector<std::uint8_t> pending_;
  SecureBytes plain_;
  std::size_t at_ = 0;
  std::uint64_t counter_ = 0;
  bool source_ended_ = false;
  bool done_ = false;
};

AgeOpenError open_failure(std::string text) {
  return AgeOpenError{AgeOpenError::Kind::failed, 0, std::move(text)};
}

}  // namespace

// Sealed chunks on their way to the sink: a few buffers that the writer seals into in turn
// and the thread writes out in the same order, each free again once written. Without a
// thread (the system refused one) each chunk is written as it is sent.
class AgeStreamWriter::WriteBehind {
 public:
  explicit WriteBehind(ByteSink& sink) : sink_(sink) {
    for (auto& slot : slots_) slot.resize(sealed_chunk_size);
    // std::thread throws system_error when no thread can be started. thread_ then stays
    // unjoinable, which send() takes as the sign to write directly.
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // What is not yet written when the writer goes is dropped.
  ~WriteBehind() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    // A write already under way is finished before the join returns, so the sink must still be
    // alive here.
    if (thread_.joinable()) thread_.join();
  }

  // The buffer for the next chunk, once the sink has taken what it held before.
  Result<crypto::MutableByteView> next_buffer() {
    std::unique_lock lock(mutex_);
    // At most three chunks are unwritten at a time, and a slow sink makes the sealing side wait
    // here. With sent_ = 5 and written_ = 2 all slots are taken; once written_ is 3, slot 5 % 3 =
    // 2 is free.
    changed_.wait(lock, [this] { return failure_ || sent_ - written_ < slots_.size(); });
    if (failure_) return Err(*failure_);
    return crypto::MutableByteView(slots_[sent_ % slots_.size()]);
  }

  // Hands the first `size` bytes of the buffer next_buffer() gave to the sink.
  Status send(std::size_t size) {
    // Without a thread sent_ and written_ both stay 0, so next_buffer() keeps giving out slot 0
    // and drain() returns at once.
    if (!thread_.joinable()) return sink_.write(crypto::ByteView(slots_[0].data(), size));
    {
      const std::lock_guard lock(mutex_);
      sizes_[sent_ % slots_.size()] = size;
      ++sent_;
    }
    changed_.notify_all();
    return {};
  }

  // Waits until the sink has taken every chunk sent.
  Status drain() {
    std::unique_lock lock(mutex_);
    // The failure test is needed besides the count: after a failed write the thread is gone and
    // written_ no longer catches up with sent_.
    changed_.wait(lock, [this] { return failure_ || written_ == sent_; });
    if (failure_) return Err(*failure_);
    return {};
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || written_ < sent_; });
      if (stopping_) return;
      const std::size_t at = written_ % slots_.size();
      // The sink is called without the lock so that sealing can go on meanwhile. The slot needs no
      // lock: next_buffer() does not give it out again until written_ has passed it.
      lock.unlock();
      auto written = sink_.write(crypto::ByteView(slots_[at].data(), sizes_[at]));
      lock.lock();
      if (!written) {
        // Kept for good, so each later next_buffer() or drain() reports it, and the thread ends
        // without trying the remaining chunks.
        failure_ = std::move(written).error();
        changed_.notify_all();
        return;
      }
      ++written_;
      changed_.notify_all();
    }
  }

  ByteSink& sink_;
  std::array<std::vector<std::uint8_t>, 3> slots_;
  std::array<std::size_t, 3> sizes_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t sent_ = 0;     // chunks handed over
  std::uint64_t written_ = 0;  // chunks the sink has taken
  std::optional<std::string> failure_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

AgeStreamWriter::AgeStreamWriter(ByteSink& sink, SecureBytes payload_key)
    : out_(std::make_unique<WriteBehind>(sink)),
      key_(std::move(payload_key)),
      chunk_(k_age_chunk_size) {}

AgeStreamWriter::~AgeStreamWriter() = default;

// Encrypts straight into a ring slot, which spares a copy. sealed_ points into that slot and is 16
// bytes longer than the plaintext; the slot stays with the writer until send() hands it over.
Status AgeStreamWriter::seal(std::uint64_t counter, ByteView plaintext, bool last) {
  auto buffer = out_->next_buffer();
  if (!buffer) return Err(std::move(buffer).error());
  sealed_ = buffer->first(plaintext.size() + k_age_tag_size);
  return crypto::chacha20_poly1305_encrypt_into(key_, chunk_nonce(counter, last), plaintext,
                                                sealed_);
}

Status AgeStreamWriter::seal_whole(ByteView plaintext) {
  if (auto st = seal(counter_, plaintext, false); !st) return st;
  ++counter_;
  held_ = true;
  return {};
}

Status AgeStreamWriter::send_held() {
  held_ = false;
  return out_->send(sealed_.size());
}

// Reaching the loop body proves that more plaintext exists, so a held chunk can go out as not
// final; an empty write leaves it held. With 100 bytes buffered, a write of 65536 first takes
// 65436 to fill and seal the chunk, then sends it and buffers the last 100.
Status AgeStreamWriter::write(ByteView plaintext) {
  while (!plaintext.empty()) {
    if (held_) {
      if (auto st = send_held(); !st) return st;
    }
    // Whole chunks are sealed straight from the caller's bytes.
    if (buffered_ == 0 && plaintext.size() >= k_age_chunk_size) {
      if (auto st = seal_whole(plaintext.first(k_age_chunk_size)); !st) return st;
      plaintext = plaintext.subspan(k_age_chunk_size);
      continue;
    }
    const std::size_t n = std::min(plaintext.size(), k_age_chunk_size - buffered_);
    std::memcpy(chunk_.data() + buffered_, plaintext.data(), n);
    buffered_ += n;
    plaintext = plaintext.subspan(n);
    if (buffered_ == k_age_chunk_size) {
      buffered_ = 0;
      if (auto st = seal_whole(chunk_); !st) return st;
    }
  }
  return {};
}

Status AgeStreamWriter::finish() {
  if (finished_) return {};
  finished_ = true;
  SecureBytes reopened;
  ByteView last(chunk_.data(), buffered_);
  // A held chunk implies an empty chunk_, because write() sends the held one before it buffers
  // anything.
  if (held_) {
    // The held chunk was the last after all: opened again and sealed as the final one,
    // in the same buffer.
    held_ = false;
    --counter_;
    // The plaintext was not kept, as it may have come straight from the caller's memory, so it is
    // recovered from the sealed bytes. Those are still in the writer's slot, untouched by the
    // thread. Sealing again under the same counter does not repeat a nonce, since the final flag
    // differs.
    auto plain = crypto::chacha20_poly1305_decrypt(key_, chunk_nonce(counter_, false), sealed_);
    if (!plain) return Err(std::move(plain).error());
    reopened = std::move(*plain);
    last = reopened;
    if (auto st = crypto::chacha20_poly1305_encrypt_into(key_, chunk_nonce(counter_, true), last,
                                                         sealed_);
        !st) {
      return st;
    }
  } else if (auto st = seal(counter_, last, true); !st) {
    return st;
  }
  buffered_ = 0;
  ++counter_;
  if (auto st = out_->send(sealed_.size()); !st) return st;
  // send() only queues the chunk, so a write error of the last chunks shows up here.
  return out_->drain();
}

Result<AgeEncryptor> AgeEncryptor::with_passphrase(std::string_view passphrase, int log_n) {
  if (log_n < 1 || log_n > 30) return Err("work factor out of range");
  AgeEncryptor encryptor;
  auto file_key = crypto::random_secret(file_key_size);
  if (!file_key) return Err(std::move(file_key).error());
  auto salt = crypto::random_bytes(salt_size);
  if (!salt) return Err(std::move(salt).error());
  auto wrap_key = scrypt_wrap_key(passphrase, *salt, log_n);
  if (!wrap_key) return Err(std::move(wrap_key).error());
  // A fixed nonce is enough here: the fresh salt gives each wrap key its own value, and that key
  // encrypts just this one file key.
  const std::array<std::uint8_t, crypto::k_aead_nonce_size> zero_nonce{};
  auto body = crypto::chacha20_poly1305_encrypt(*wrap_key, zero_nonce, *file_key);
  if (!body) return Err(std::move(body).error());
  // The MAC covers the text up to and including "---", without the space after it, so the MAC is
  // computed before the rest of that line is added.
  std::string header = std::string(intro) + "\n-> scrypt " + base64_encode_unpadded(*salt) + " " +
                       std::to_string(log_n) + "\n" + body_lines(*body) + "---";
  auto mac_key = header_key(*file_key);
  if (!mac_key) return Err(std::move(mac_key).error());
  const auto mac = crypto::hmac_sha256(*mac_key, crypto::as_bytes(header));
  header += " " + base64_encode_unpadded(mac) + "\n";
  encryptor.file_key_ = std::move(*file_key);
  encryptor.header_ = std::move(header);
  return encryptor;
}

// One encryptor can seal several payloads without running scrypt again. They share header and file
// key, but a fresh nonce gives each its own payload key, which lets every stream count its chunks
// from 0.
Result<std::unique_ptr<AgeStreamWriter>> AgeEncryptor::begin(ByteSink& sink) const {
  auto nonce = crypto::random_bytes(nonce_size);
  if (!nonce) return Err(std::move(nonce).error());
  auto key = crypto::hkdf_sha256(file_key_, *nonce, crypto::as_bytes("payload"), 32);
  if (!key) return Err(std::move(key).error());
  // Header and nonce are written on the caller's thread before the stream writer exists, so they
  // come ahead of the first chunk.
  if (auto st = sink.write(crypto::as_bytes(header_)); !st) return Err(std::move(st).error());
  if (auto st = sink.write(*nonce); !st) return Err(std::move(st).error());
  return std::make_unique<AgeStreamWriter>(sink, std::move(*key));
}

Result<AgeHeader> read_age_header(ByteSource& source) {
  HeaderLines lines(source);
  auto first = lines.next();
  if (!first) return Err(std::move(first).error());
  if (*first != intro) return Err("not an age file (unknown version line)");
  AgeHeader header;
  auto line = lines.next();
  // Also ends when next() fails; the error is picked up after the loop.
  while (line && line->starts_with("-> ")) {
    AgeStanza stanza;
    auto parts = split_spaces(std::string_view(*line).substr(3));
    for (const auto& part : parts) {
      if (!is_argument(part)) return Err("malformed recipient stanza");
    }
    stanza.type = parts.front();
    stanza.args.assign(parts.begin() + 1, parts.end());
    std::string body;
    for (;;) {
      auto body_line = lines.next();
      if (!body_line) return Err(std::move(body_line).error());
      if (body_line->size() > body_columns) return Err("malformed stanza body");
      body += *body_line;
      // A full line of 64 characters means another follows, even if that one is empty.
      if (body_line->size() < body_columns) break;
    }
    auto decoded = base64_decode_unpadded(body);
    if (!decoded) return Err("malformed stanza body: " + decoded.error());
    stanza.body = std::move(*decoded);
    header.stanzas.push_back(std::move(stanza));
    line = lines.next();
  }
  if (!line) return Err(std::move(line).error());
  if (!line->starts_with("--- ") || header.stanzas.empty()) return Err("malformed header");
  auto mac = base64_decode_unpadded(std::string_view(*line).substr(4));
  if (!mac || mac->size() != 32) return Err("malformed header MAC");
  header.mac = std::move(*mac);
  std::string& consumed = lines.consumed();
  // Drops the MAC line and its LF, then keeps three characters of it. With 100 bytes consumed and
  // a MAC line of 47 ("--- " and 43 characters), 100 - 47 - 1 + 3 = 55 remain.
  consumed.resize(consumed.size() - line->size() - 1 + 3);  // up to and including "---"
  header.mac_input = std::move(consumed);
  header.payload = std::make_unique<PrefixedSource>(source, lines.rest());
  return header;
}

Result<std::unique_ptr<ByteSource>, AgeOpenError> open_age_scrypt(AgeHeader header,
                                                                  std::string_view passphrase,
                                                                  int max_log_n) {
  // A passphrase stanza has to stand alone, so a file that also lists another recipient is
  // refused.
  if (header.stanzas.size() != 1 || header.stanzas.front().type != "scrypt") {
    return Err(open_failure("not passphrase protected"));
  }
  const AgeStanza& stanza = header.stanzas.front();
  if (stanza.args.size() != 2) return Err(open_failure("malformed scrypt stanza"));
  auto salt = base64_decode_unpadded(stanza.args[0]);
  const std::string& factor = stanza.args[1];
  int log_n = 0;
  const auto parsed = std::from_chars(factor.data(), factor.data() + factor.size(), log_n);
  // The factor must be plain decimal: "16x" stops from_chars early, "016" has a leading zero, and
  // "-1" parses but is below 1. An empty factor already fails on parsed.ec, so front() is not
  // reached for it.
  if (!salt || salt->size() != salt_size || parsed.ec != std::errc() ||
      parsed.ptr != factor.data() + factor.size() || factor.front() == '0' || log_n < 1 ||
      stanza.body.size() != file_key_size + crypto::k_aead_tag_size) {
    return Err(open_failure("malformed scrypt stanza"));
  }
  // The file itself names the cost, so it is compared with the caller's limit before scrypt spends
  // any time or memory.
  if (log_n > max_log_n) {
    return Err(AgeOpenError{AgeOpenError::Kind::excessive_work, log_n,
                            "scrypt work factor " + factor + " is too high"});
  }
  auto wrap_key = scrypt_wrap_key(passphrase, *salt, log_n);
  if (!wrap_key) return Err(open_failure(std::move(wrap_key).error()));
  const std::array<std::uint8_t, crypto::k_aead_nonce_size> zero_nonce{};
  auto file_key = crypto::chacha20_poly1305_decrypt(*wrap_key, zero_nonce, stanza.body);
  if (!file_key) return Err(open_failure("the passphrase does not open this file"));
  auto mac_key = header_key(*file_key);
  if (!mac_key) return Err(open_failure(std::move(mac_key).error()));
  const auto mac = crypto::hmac_sha256(*mac_key, crypto::as_bytes(header.mac_input));
  // Covers the whole header, including the parts that unwrapping the file key does not verify, and
  // comes before any of the payload is read.
  if (!crypto::constant_time_equal(mac, header.mac)) {
    return Err(open_failure("header MAC does not match (damaged header)"));
  }
  std::array<std::uint8_t, nonce_size> nonce{};
  std::size_t have = 0;
  // The nonce may straddle the buffered prefix and the source: with 5 bytes left over from the
  // header, the first read gives 5 and the next asks for 11.
  while (have < nonce.size()) {
    auto got = header.payload->read(crypto::MutableByteView(nonce).subspan(have));
    if (!got) return Err(open_failure(std::move(got).error()));
    if (*got == 0) return Err(open_failure("payload is truncated"));
    have += *got;
  }
  auto key = crypto::hkdf_sha256(*file_key, nonce, crypto::as_bytes("payload"), 32);
  if (!key) return Err(open_failure(std::move(key).error()));
  return std::unique_ptr<ByteSource>(
      std::make_unique<AgeStreamReader>(std::move(header.payload), std::move(*key)));
}

}  // namespace corvane::native
