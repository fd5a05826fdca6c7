// The passphrase-protected age form of the private payloads: our own round trips, the age
// command-line tool reading ours and ours reading its files, the faults a damaged or
// foreign file must give, and the protection job fed through the chunk queue.

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "native/package_unlock.hpp"
#include "native/protected_stream.hpp"
#include "support/temp_dir.hpp"
#include "unit/native/package_fixture.hpp"

namespace corvane::native {
namespace {

using testing::StringSink;
using testing::StringSource;
namespace fs = std::filesystem;

// Twenty-one characters long, so it passes the twelve-character minimum that
// PassphraseRulesAndLimits checks.
const std::string passphrase = "correct horse battery";

// The bytes start 7, 138, 18 and repeat only after 251 positions. A prime period does not line up
// with power-of-two block sizes, so a chunk that is lost, repeated or moved shows up when texts
// are compared.
std::string patterned(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + 7) % 251);
  return text;
}

// Runs the whole reading path and flattens each stage's fault to its text, so callers can tell
// that it failed but not the kind of failure. The kind is checked by calling open_age_scrypt
// directly, as DamagedOrForeignFilesAreRefused does. max_log_n is the highest scrypt work factor
// accepted, as a power of two.
Result<std::string> age_decrypt(const std::string& file, const std::string& pass,
                                int max_log_n = 20) {
  // The payload is still read from this source after the header has been parsed, so it must live
  // until the loop below is done.
  StringSource source(file);
  auto header = read_age_header(source);
  if (!header) return Err(header.error());
  auto plain = open_age_scrypt(std::move(*header), pass, max_log_n);
  if (!plain) return Err(plain.error().text);
  std::string out;
  // Deliberately no divisor of the age chunk size: reads stop in the middle of a chunk, and the
  // reader has to keep the remainder for the next call.
  std::uint8_t block[5000];
  for (;;) {
    auto got = (*plain)->read(crypto::MutableByteView(block, sizeof block));
    if (!got) return Err(got.error());
    // Zero bytes means the authenticated end. A file cut short has to give an error instead of
    // zero here, or the part read so far would be returned as a good result.
    if (*got == 0) return out;
    out.append(reinterpret_cast<char*>(block), *got);
  }
}

// Returns the raw status of std::system, where 0 means the command ran and exited with success.
// The passphrase sits between single quotes and so must not contain one; the arguments go to the
// shell unquoted, so the paths in them must hold no spaces.
int run_age_cli(const std::string& pass, const std::string& arguments) {
  // The script's path quoted: the checkout's path may hold a space.
  const std::string command = "/usr/bin/python3 '" CORVANE_NATIVE_TEST_DIR "/age_pty.py' '" + pass +
                              "' age " + arguments + " 2>/dev/null";
  return std::system(command.c_str());
}

// Whatever pieces the plaintext comes in: all at once, in small writes, or a chunk a write.
TEST(ProtectedAge, RoundTripsAtChunkBoundaries) {
  for (std::size_t piece : {std::size_t{0}, std::size_t{1000}, k_age_chunk_size})
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, k_age_chunk_size, k_age_chunk_size + 1,
                             3 * k_age_chunk_size + 17}) {
      SCOPED_TRACE(piece);
      const std::string plain = patterned(size);
      const std::string file = testing::age_encrypt(plain, passphrase, 10, piece);
      // Rounds up, with empty plaintext as the special case: it still has one sealed, empty chunk.
      // A size of exactly one chunk gives 1, one byte more gives 2, and three chunks plus 17 bytes
      // give 4.
      const std::size_t chunks = size == 0 ? 1 : (size + k_age_chunk_size - 1) / k_age_chunk_size;
      // The line starting with "--- " carries the header's MAC and is its last, so the payload
      // begins right after the next newline.
      const std::size_t header_end = file.find("\n", file.find("--- ")) + 1;
      // The payload is a 16-byte nonce followed by the chunks, each longer than its plaintext by
      // one tag. An extra empty chunk after a full last one would show here as one tag too many.
      EXPECT_EQ(file.size(), header_end + 16 + size + chunks * k_age_tag_size) << size;
      auto back = age_decrypt(file, passphrase);
      ASSERT_TRUE(back) << size << ": " << back.error();
      EXPECT_EQ(*back, plain) << size;
    }
}

TEST(ProtectedAge, AgeToolReadsOursAndWeReadItsFiles) {
  corvane::testing::TempDir temp;
  const std::string plain = patterned(2 * k_age_chunk_size + 5);
  testing::write_file(temp / "ours.age", testing::age_encrypt(plain, passphrase));
  ASSERT_EQ(run_age_cli(passphrase, "-d -o " + (temp / "ours.txt").string() + " " +
                                        (temp / "ours.age").string()),
            0);
  EXPECT_EQ(testing::read_file(temp / "ours.txt"), plain);

  testing::write_file(temp / "plain.txt", plain);
  // Here the tool picks the work factor itself, so this direction also depends on the default
  // limit of age_decrypt being high enough for it.
  ASSERT_EQ(run_age_cli(passphrase, "-p -o " + (temp / "theirs.age").string() + " " +
                                        (temp / "plain.txt").string()),
            0);
  auto back = age_decrypt(testing::read_file(temp / "theirs.age"), passphrase);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, plain);
}

// The sink's failure comes back from a later write or from finish, and nothing reaches it
// after that; a writer dropped part-way, chunks still on their way, goes without finishing.
TEST(ProtectedAge, WriterReportsTheSinksFailure) {
  class FullSink : public ByteSink {
   public:
    // Takes a write whole or not at all, so a refused write leaves data as it was.
    Status write(crypto::ByteView bytes) override {
      if (data.size() + bytes.size() > room) return Err("the disk is full");
      data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return {};
    }
    // Two sealed chunks and the header fit. Three sealed chunks alone are already larger than this
    // by their three tags, so the third cannot be taken.
    std::size_t room = 3 * k_age_chunk_size;  // the header and two chunks
    std::string data;
  };
  const std::string plain = patterned(8 * k_age_chunk_size);
  auto encryptor = AgeEncryptor::with_passphrase(passphrase, 10);
  ASSERT_TRUE(encryptor) << encryptor.error();
  FullSink full;
  auto stream = encryptor->begin(full);
  ASSERT_TRUE(stream) << stream.error();
  // A default Status is success and converts to true, so despite its name this reads as "no
  // failure yet" in the loop and the checks below.
  Status failed;
  for (std::size_t at = 0; failed && at < plain.size(); at += k_age_chunk_size)
    failed = (*stream)->write(testing::view_of(plain).subspan(at, k_age_chunk_size));
  // Chunks may still be on their way when write returns, so the fault can turn up only here. After
  // a failed write, finish is not called.
  if (failed) failed = (*stream)->finish();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the disk is full");
  // Strictly less: the refused chunk left no bytes, and no smaller write slipped in after it.
  EXPECT_LT(full.data.size(), 3 * k_age_chunk_size);

  StringSink sink;
  auto dropped = encryptor->begin(sink);
  ASSERT_TRUE(dropped) << dropped.error();
  ASSERT_TRUE((*dropped)->write(testing::view_of(plain)));
  // Destroys the writer with eight chunks handed over and no finish. There is nothing to compare;
  // the test passes when this returns without a hang or a crash. The sink is declared earlier and
  // so outlives the writer.
  dropped->reset();
}

TEST(ProtectedAge, DamagedOrForeignFilesAreRefused) {
  const std::string plain = patterned(k_age_chunk_size + 100);
  const std::string file = testing::age_encrypt(plain, passphrase);
  const std::size_t payload = file.find("\n", file.find("--- ")) + 1;
  std::string flipped = file;
  // Offset 40 lies past the 16-byte nonce, 24 bytes into the first chunk's ciphertext, so that
  // chunk's tag must fail.
  flipped[payload + 40] ^= 0x01;
  std::string header_flipped = file;
  // The version line takes 22 bytes and "-> scrypt " ten more, so index 35 is the fourth character
  // of the salt. Swapping one base64 letter for another keeps the header parseable, and the fault
  // has to come from the cryptography instead of the parser.
  header_flipped[35] = header_flipped[35] == 'A' ? 'B' : 'A';
  // The first entry's bytes are not used; the loop opens the intact file for it. The cut before
  // the last chunk leaves a first chunk whose tag is valid, so only the missing final-chunk mark
  // gives it away. Dropping ten bytes instead cuts into the last tag.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wrong passphrase", ""},
      {"flipped payload byte", flipped},
      {"flipped header byte", header_flipped},
      {"cut before the last chunk",
       file.substr(0, payload + 16 + k_age_chunk_size + k_age_tag_size)},
      {"cut inside a chunk", file.substr(0, file.size() - 10)},
      {"cut inside the header", file.substr(0, 40)},
      {"cut after the header", file.substr(0, payload)},
      {"not age", "hello world\n"},
  };
  for (const auto& [name, bytes] : cases) {
    auto back = name == "wrong passphrase" ? age_decrypt(file, "wrong passphrase!")
                                           : age_decrypt(bytes, passphrase);
    EXPECT_FALSE(back) << name;
  }
  // The work factor is refused before any key is derived.
  StringSource source(testing::age_encrypt("x", passphrase, 12));
  auto header = read_age_header(source);
  ASSERT_TRUE(header);
  // The file asks for 12 and the limit is 11, one step too low; the error reports the file's
  // figure, not the limit.
  auto refused = open_age_scrypt(std::move(*header), passphrase, 11);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AgeOpenError::Kind::excessive_work);
  EXPECT_EQ(refused.error().log_n, 12);
}

TEST(ProtectedStream, PassphraseRulesAndLimits) {
  // A passphrase of whitespace alone counts as none and gives way to the default. One with other
  // characters is kept exactly, outer spaces included, since trimming it would yield a different
  // key.
  EXPECT_EQ(default_native_passphrase(" \t\n", "default-passphrase"), "default-passphrase");
  EXPECT_EQ(default_native_passphrase("  my secret phrase ", "d"), "  my secret phrase ");
  EXPECT_EQ(default_native_passphrase("").size(), 37u);

  StringSink inner;
  LimitedWriter limited("native plaintext stream", inner, 10);
  EXPECT_TRUE(limited.write(crypto::as_bytes("0123456789")));  // exactly the room
  // The eleventh byte is refused before it reaches the inner sink, which is why inner.data is
  // still the first ten below.
  auto over = limited.write(crypto::as_bytes("x"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "native plaintext stream exceeds the supported size limit");
  EXPECT_EQ(inner.data, "0123456789");

  // A short passphrase: no readiness, nothing read, nothing written.
  PayloadChunkQueue queue;
  StringSource never("plaintext");
  StringSink out;
  auto refused = encrypt_native_stream(out, "short", "package", never, queue);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "package passphrase must contain at least 12 characters");
  // Returns false instead of blocking: the refused job has given up its readiness. Otherwise a
  // producer waiting on the queue would never wake.
  EXPECT_FALSE(queue.wait_ready_blocking());
  EXPECT_EQ(never.at, 0u);
  EXPECT_TRUE(out.data.empty());
}

TEST(ProtectedStream, JobProtectsWhatTheQueueDelivers) {
  corvane::testing::TempDir temp;
  // Size zero covers a sender that closes without pushing anything, which must still give a
  // complete file. 300000 bytes go in as 42 pieces of 7000 and a last one of 6000.
  for (std::size_t size : {std::size_t{0}, std::size_t{300000}}) {
    const std::string plain = patterned(size);
    auto queue = std::make_shared<PayloadChunkQueue>();
    const fs::path output = temp / ("payload-" + std::to_string(size) + ".age");
    Status result;
    std::thread job([&] {
      result = protect_native_stream_blocking(output, crypto::SecureBytes::from_text(passphrase),
                                              queue, 10);
    });
    // A producer waits for this before its first push; where the job cannot start, the answer is
    // false, as the end of this test shows.
    ASSERT_TRUE(queue->wait_ready_blocking());
    for (std::size_t at = 0; at < size; at += 7000) {
      auto piece = crypto::SecureBytes(crypto::as_bytes(std::string_view(plain).substr(at, 7000)));
      ASSERT_EQ(queue->push_blocking(piece), PayloadChunkQueue::Push::accepted);
    }
    // Marks the end of the plaintext. Without it the job would keep waiting for more and the join
    // would not return.
    queue->close_sender();
    job.join();
    // The job's thread writes result, so it may be read only after the join.
    ASSERT_TRUE(result) << result.error();
    auto back = age_decrypt(testing::read_file(output), passphrase);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, plain);
  }
  // A file that cannot be created: the readiness is given up and the text names why.
  auto queue = std::make_shared<PayloadChunkQueue>();
  // Can run on this thread with nobody feeding the queue, because the folder "missing" does not
  // exist and the job fails before it needs a chunk.
  auto failed = protect_native_stream_blocking(temp / "missing" / "x.age",
                                               crypto::SecureBytes::from_text(passphrase), queue);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("create protected native stream: ", 0), 0u) << failed.error();
  EXPECT_FALSE(queue->wait_ready_blocking());
  auto late = crypto::SecureBytes::from_text("late");
  // A producer that comes late is told that the receiver is gone, so its piece does not sit in a
  // queue nobody reads.
  EXPECT_EQ(queue->try_push(late), PayloadChunkQueue::Push::receiver_gone);
}

}  // namespace
}  // namespace corvane::native
