/*
 * Turns an opened package and a passphrase into checked records. The viewer payload flows from the
 * archive entry through a digesting reader, a counting guard, age decryption and a second guard
 * into the envelope reader, so nothing is read twice. unlock_native_package then drains the entry,
 * compares its size and digest, and does the same for the support payload without decrypting it.
 * Results gather in a local object that is returned after both payloads have passed.
 */
#include "native/package_unlock.hpp"

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "native/bundle_checks.hpp"

namespace corvane::native {
namespace {

constexpr std::string_view unlock_prefix = "Failed to unlock Corvane Native Format package: ";

// Passes an archive entry's bytes through, with their running digest and count.
class DigestingReader final : public ByteSource {
 public:
  explicit DigestingReader(PackageArchive::Entry& entry) : entry_(entry) {}
  Result<std::size_t> read(crypto::MutableByteView buffer) override {
    auto got = entry_.read(buffer.data(), buffer.size());
    if (!got) return Err(std::move(got).error());
    // Digest and count cover the bytes delivered, not the buffer's full size, and a failed read
    // changes neither.
    digest_.update(crypto::ByteView(buffer.data(), *got));
    count_ += *got;
    return got;
  }
  std::uint64_t count() const { return count_; }
  // Ends the digest, so call it once, after the last read.
  std::string finish() { return hex_encode(digest_.finish()); }

 private:
  PackageArchive::Entry& entry_;
  crypto::Sha256 digest_;
  std::uint64_t count_ = 0;
};

// Success here implies that `index` holds a value. Callers rely on this when they dereference it
// after checking just the entry.
Result<std::unique_ptr<PackageArchive::Entry>> open_located(const PackageArchive& archive,
                                                            const Result<std::uint64_t>& index) {
  if (!index) return Err(index.error());
  return archive.open(*index);
}

Result<UnlockedNativePackage> unlock_failure(std::string text) {
  return Err(std::string(unlock_prefix) + text);
}

// The support payload is only measured and digested.
Status verify_support_payload(const OpenedNativePackage& opened) {
  const auto& payload = opened.manifest.support_payload;
  // The limit is inclusive: 1073741824 bytes pass and one more fails.
  if (payload.size_bytes > k_payload_size_limit) {
    return Err("Encrypted support data exceeds its size limit");
  }
  auto index = opened.archive->locate(payload.path);
  auto entry = open_located(*opened.archive, index);
  if (!entry) return Err("Native package is missing support data: " + entry.error());
  auto declared = opened.archive->declared_size(*index);
  if (!declared || *declared != payload.size_bytes) {
    return Err("Encrypted support data failed integrity verification");
  }
  DigestingReader reader(**entry);
  std::uint8_t block[8192];
  // The block is overwritten on each pass; the loop runs for the reader's digest and count alone.
  for (;;) {
    auto got = reader.read(crypto::MutableByteView(block, sizeof block));
    if (!got) return Err("Failed to verify encrypted support data: " + got.error());
    if (*got == 0) break;
  }
  // The count is compared first, so the digest is finished and compared just when the length
  // already matches.
  if (reader.count() != payload.size_bytes || reader.finish() != payload.sha256) {
    return Err("Encrypted support data failed integrity verification");
  }
  return {};
}

}  // namespace

Result<std::size_t> CountingReadGuard::read(crypto::MutableByteView buffer) {
  auto got = inner_.read(buffer);
  if (!got) return got;
  // fetch_add returns the total before this read. With a limit of 10 and 8 already counted, the
  // room is 2, so a read of 3 fails and a read of 2 passes. The clamp to 0 keeps the unsigned
  // subtraction from wrapping once the total is past the limit.
  const std::uint64_t before = counter_->fetch_add(*got);
  const std::uint64_t room = before >= limit_ ? 0 : limit_ - before;
  if (*got > room) return Err(label_ + " exceeds the supported size limit");
  return got;
}

std::string work_factor_error(std::string_view label, int work_factor) {
  return std::string(label) + " encryption work factor " + std::to_string(work_factor) +
         " exceeds the supported maximum of " + std::to_string(k_max_work_factor);
}

Result<DecryptedViewer> decrypt_viewer_payload(ByteSource& stream, std::string_view passphrase,
                                               std::string_view label,
                                               const records::NativeBundleManifest& manifest,
                                               ViewerEnvelopeRecords& records) {
  // A passphrase of unacceptable length is refused before anything is read from the stream.
  if (auto st = check_passphrase_length(passphrase, label); !st) return Err(st.error());
  auto encrypted_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  CountingReadGuard encrypted("encrypted native entry", stream, k_payload_size_limit,
                              encrypted_count);
  auto header = read_age_header(encrypted);
  if (!header) return Err("parse encrypted native stream: " + header.error());
  // A header with several stanzas, or with one of another type, is refused before any key is
  // derived from the passphrase.
  if (header->stanzas.size() != 1 || header->stanzas.front().type != "scrypt") {
    return Err(std::string("native stream is not passphrase protected"));
  }
  auto copy = crypto::SecureBytes::from_text(passphrase);
  auto plaintext = open_age_scrypt(std::move(*header), copy.text(), k_max_work_factor);
  // Clearing comes before the result is examined, so the copy is wiped on failure as well as on
  // success.
  copy.clear();
  if (!plaintext) {
    // Too high a work factor gets its own message, so the user is not told to check a passphrase.
    // A log_n of 22 for label "package" reads "package encryption work factor 22 exceeds the
    // supported maximum of 20".
    if (plaintext.error().kind == AgeOpenError::Kind::excessive_work) {
      return Err(work_factor_error(label, plaintext.error().log_n));
    }
    return Err("decrypt native stream; check the " + std::string(label) +
               " passphrase: " + plaintext.error().text);
  }
  auto decrypted_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  // This second guard counts bytes after decryption and before decompression, apart from the
  // encrypted count.
  CountingReadGuard decrypted("decrypted native stream", **plaintext, k_payload_size_limit,
                              decrypted_count);
  auto counts = read_viewer_envelope(decrypted, manifest, records);
  if (!counts) return Err(std::move(counts).error());
  return DecryptedViewer{*counts, decrypted_count->load(), encrypted_count->load()};
}

Result<UnlockedNativePackage> unlock_native_package(const std::string& path,
                                                    std::string_view passphrase) {
  auto opened = open_native_package(path);
  if (!opened) return Err(std::move(opened).error());
  UnlockedNativePackage unlocked;
  // A reference into the manifest, so the manifest must not be moved out of `opened` until the
  // last use of `viewer`.
  const auto& viewer = opened->manifest.viewer_payload;
  if (viewer.size_bytes > k_payload_size_limit) {
    return unlock_failure("encrypted viewer data exceeds its size limit");
  }
  auto index = opened->archive->locate(viewer.path);
  auto entry = open_located(*opened->archive, index);
  if (!entry) return unlock_failure("native package is missing viewer data: " + entry.error());
  auto declared = opened->archive->declared_size(*index);
  if (!declared || *declared != viewer.size_bytes) {
    return unlock_failure("encrypted viewer data failed integrity verification");
  }
  {
    // The reader refers to the entry, so its scope closes before the entry is reset below.
    DigestingReader reader(**entry);
    auto decrypted =
        decrypt_viewer_payload(reader, passphrase, "package", opened->manifest, unlocked.records);
    if (!decrypted) return unlock_failure(decrypted.error());
    // Whatever the envelope left unread still belongs to the digest.
    std::uint8_t block[8192];
    for (;;) {
      auto got = reader.read(crypto::MutableByteView(block, sizeof block));
      if (!got) return unlock_failure("encrypted viewer data failed integrity verification");
      if (*got == 0) break;
    }
    // The records were already parsed by now; a mismatch drops them together with `unlocked`.
    if (reader.count() != viewer.size_bytes || reader.finish() != viewer.sha256) {
      return unlock_failure("encrypted viewer data failed integrity verification");
    }
  }
  // Closes the viewer entry before the support entry is opened on the same archive.
  entry->reset();
  if (auto st = verify_support_payload(*opened); !st) return Err(st.error());
  // The digest is taken over the manifest bytes as read from the package, not over a rewritten
  // form, and must be computed before they are released.
  unlocked.manifest_sha256 = hex_encode(crypto::sha256(opened->manifest_bytes));
  opened->manifest_bytes.clear();
  opened->manifest_bytes.shrink_to_fit();
  unlocked.manifest = std::move(opened->manifest);
  unlocked.archive = std::move(opened->archive);
  return unlocked;
}

}  // namespace corvane::native
