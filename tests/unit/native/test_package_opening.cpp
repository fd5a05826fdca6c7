// Opening, verifying and unlocking native packages: a round trip of a small package, and
// a table of damaged and hostile packages, each refused with its own text.

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "native/package_opening.hpp"
#include "native/package_unlock.hpp"
#include "support/temp_dir.hpp"
#include "unit/native/package_fixture.hpp"

namespace corvane::native {
namespace {

using testing::PackageParts;
namespace fs = std::filesystem;

// `plaintext` sealed by the age CLI for a fresh X25519 key instead of a passphrase.
std::string age_for_a_fresh_key(const std::string& plaintext) {
  // Removes the key and the plaintext on return; the sealed bytes have been read into the result
  // by then.
  corvane::testing::TempDir dir;
  const fs::path key = dir.path() / "key.txt";
  const fs::path plain = dir.path() / "plain";
  const fs::path sealed = dir.path() / "sealed.age";
  testing::write_file(plain, plaintext);
  // The first `age-keygen` writes the secret key, and with `-y` it prints the matching recipient,
  // which `age -r` seals for. The `&&` keeps `age` from running without a key, and the paths are
  // quoted for the shell.
  const std::string command = "age-keygen -o '" + key.string() +
                              "' 2>/dev/null && age -r \"$(age-keygen -y '" + key.string() +
                              "')\" -o '" + sealed.string() + "' '" + plain.string() + "'";
  // `EXPECT` and not `ASSERT`, because a fatal assertion returns without a value and so does not
  // compile in a function that returns a string.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return testing::read_file(sealed);
}

class PackageOpening : public ::testing::Test {
 protected:
  // Writes the parts as a package into the test's own folder and returns the path as text, the
  // form that the opening and unlocking functions take.
  std::string package(const PackageParts& parts, const std::string& name = "p.cnf") {
    const fs::path path = temp / name;
    parts.write(path);
    return path.string();
  }
  corvane::testing::TempDir temp;
};

TEST_F(PackageOpening, InspectUnlockAndVerifyRoundTrip) {
  PackageParts parts;
  const std::string path = package(parts);
  auto info = inspect_native_package(path);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->bundle_id, "bundle_01");
  EXPECT_EQ(info->source_alias, "Unit A");
  EXPECT_EQ(info->format_version, 2);
  EXPECT_TRUE(info->includes_alarm_history);
  EXPECT_TRUE(info->includes_audit_history);

  // Inspection got by without a passphrase; the topics, alarms and audits come from the encrypted
  // viewer payload and need it.
  auto unlocked = unlock_native_package(path, parts.passphrase);
  ASSERT_TRUE(unlocked) << unlocked.error();
  ASSERT_EQ(unlocked->records.topics.size(), 2u);
  EXPECT_EQ(unlocked->records.topics[1].viewer_name, "Supply Temp 42");
  ASSERT_EQ(unlocked->records.alarms.size(), 1u);
  EXPECT_EQ(unlocked->records.alarms[0].level, records::NativeViewerAlarmLevel::warning);
  ASSERT_EQ(unlocked->records.audits.size(), 1u);
  EXPECT_EQ(unlocked->records.audits[0].change, std::optional<std::string>("21 -> 22"));

  // The digest of the manifest member's bytes as stored, not of a re-serialisation.
  const std::string zip = testing::read_file(path);
  // Opened a second time because the unlocked result is checked here by its digest, while the
  // opened package gives the manifest bytes themselves.
  auto opened = open_native_package(path);
  ASSERT_TRUE(opened);
  const std::string manifest_bytes(opened->manifest_bytes.begin(), opened->manifest_bytes.end());
  EXPECT_EQ(unlocked->manifest_sha256, testing::digest_of(manifest_bytes));
  // Finding the bytes as they are in the file works because the manifest member is stored without
  // compression.
  EXPECT_NE(zip.find(manifest_bytes), std::string::npos);

  // Verification returns the file's bytes on success, so the length can be held against the
  // manifest entry as well.
  for (const auto& file : unlocked->manifest.files) {
    auto bytes = verify_package_files(unlocked->manifest, *unlocked->archive, file);
    ASSERT_TRUE(bytes) << file.path << ": " << bytes.error();
    EXPECT_EQ(bytes->size(), file.size_bytes);
  }
}

TEST_F(PackageOpening, DamagedAndHostilePackagesAreRefused) {
  // `change` alters the parts before the package is written, for faults in its contents; `damage`
  // alters the finished file, for faults in its bytes. `unlock` says which of the two steps must
  // fail.
  struct Case {
    const char* name;
    std::function<void(PackageParts&)> change;
    std::function<void(const fs::path&)> damage;  // after writing
    std::string expected;                         // beginning of the text
    bool unlock = false;                          // opening passes, unlocking fails
  };
  // The loop calls both functions for each case, and calling an empty `std::function` throws, so
  // cases without a change or damage need these two.
  const auto none = [](PackageParts&) {};
  const auto keep = [](const fs::path&) {};
  const std::string unlock_prefix = "Failed to unlock Corvane Native Format package: ";
  const std::vector<Case> cases = {
      {"no manifest", [](auto& p) { p.leave_out = {"bundle-manifest.json"}; }, keep,
       "Corvane Native Format package is missing bundle-manifest.json: specified file not found "
       "in archive"},
      {"manifest of 4 MiB + 1", [](auto& p) { p.manifest_text = std::string(4194305, ' '); }, keep,
       "Corvane Native Format entry bundle-manifest.json exceeds its size limit"},
      {"manifest not JSON", [](auto& p) { p.manifest_text = "{\"format\":"; }, keep,
       "Failed to parse package manifest: "},
      {"manifest without fields", [](auto& p) { p.manifest_text = "{}"; }, keep,
       "Failed to parse package manifest: "},
      {"manifest of version 3", [](auto& p) { p.tweak_manifest = [](auto& m) { m.version = 3; }; },
       keep, "Invalid Corvane Native Format package: unsupported native bundle format"},
      {"manifest listing an unsafe name",
       [](auto& p) { p.tweak_manifest = [](auto& m) { m.files[0].path = "public/../../x"; }; },
       keep, "Invalid Corvane Native Format package: native bundle contains an invalid file entry"},
      {"extra entry",
       [](auto& p) {
         // An acceptable name in the public folder, so the name check passes and the comparison
         // with the manifest has to refuse it.
         p.extra_members = {{"public/extra.json", "{}"}};
       },
       keep, "Native package ZIP entries do not match its manifest"},
      {"support payload left out", [](auto& p) { p.leave_out = {"private/support.age"}; }, keep,
       "Native package ZIP entries do not match its manifest"},
      {"entry leaving its folder",
       [](auto& p) {
         // Starts with a permitted folder, so looking at the beginning of the name is not enough;
         // the `..` inside it has to be found.
         p.extra_members = {{"private/../x", "x"}};
       },
       keep, "Native package contains an invalid or duplicate ZIP entry"},
      {"absolute entry",
       [](auto& p) {
         p.extra_members = {{"/public/a", "x"}};
       },
       keep, "Native package contains an invalid or duplicate ZIP entry"},
      {"directory entry",
       [](auto& p) {
         // A trailing slash is how ZIP marks a folder, and a package may hold files alone.
         p.extra_members = {{"public/", ""}};
       },
       keep, "Native package contains an invalid or duplicate ZIP entry"},
      {"name listed twice",
       [](auto& p) {
         // Written one letter off and renamed in the finished file. Both names have the same
         // length, so the offsets and lengths recorded in the archive stay right and the double
         // name is the one fault.
         p.extra_members = {{"public/topic_registry.jsoX", "[]"}};
       },
       [](const fs::path& f) {
         testing::patch_file(f, "public/topic_registry.jsoX", "public/topic_registry.json");
       },
       "Native package contains an invalid or duplicate ZIP entry"},
      {"not a ZIP file", none, [](const fs::path& f) { testing::write_file(f, "not a zip"); },
       "Failed to read Corvane Native Format package: "},
      {"truncated file", none,
       [](const fs::path& f) {
         // A ZIP file has its directory at the end, so the first half lacks the part a reader
         // starts from.
         const std::string bytes = testing::read_file(f);
         testing::write_file(f, bytes.substr(0, bytes.size() / 2));
       },
       "Failed to read Corvane Native Format package: "},
      {"missing file", none, [](const fs::path& f) { fs::remove(f); },
       "Failed to open Corvane Native Format package: No such file or directory"},
      {"a FIFO, whose open would wait for a writer", none,
       [](const fs::path& f) {
         // The path has to be free first, since `mkfifo` fails on an existing one.
         fs::remove(f);
         ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
       },
       "Failed to open Corvane Native Format package: Not a regular file"},
      {"a folder", none,
       [](const fs::path& f) {
         // Likewise, a folder cannot be created where a file still stands.
         fs::remove(f);
         fs::create_directory(f);
       },
       "Failed to open Corvane Native Format package: Not a regular file"},
      {"wrong passphrase", [](auto& p) { p.passphrase = "another long passphrase"; }, keep,
       unlock_prefix + "decrypt native stream; check the package passphrase: ", true},
      {"viewer of another bundle",
       [](auto& p) { p.envelope_text = PackageParts{.bundle_id = "other"}.standard_envelope(); },
       keep, unlock_prefix + "native envelope does not match the package manifest", true},
      {"viewer payload not age", [](auto& p) { p.viewer_payload = "plain text"; }, keep,
       unlock_prefix + "parse encrypted native stream: ", true},
      {"viewer payload sealed for an X25519 key",
       [](auto& p) { p.viewer_payload = age_for_a_fresh_key("viewer records"); }, keep,
       unlock_prefix + "native stream is not passphrase protected", true},
      {"flipped byte in the viewer payload", none,
       [](const fs::path& f) {
         std::string bytes = testing::read_file(f);
         // An age file is a text header that ends with the `--- ` line, followed by the binary
         // payload. The search first finds the header, then that line, then the byte after its
         // newline.
         const std::size_t at = bytes.find("age-encryption.org/v1");
         const std::size_t payload = bytes.find("\n", bytes.find("--- ", at)) + 1;
         // The payload opens with a 16-byte nonce, so offset 30 is byte 14 of the first encrypted
         // chunk. The header stays whole and the passphrase still fits; the flipped bit comes to
         // light when the records are read.
         bytes[payload + 30] ^= 0x40;
         testing::write_file(f, bytes);
       },
       unlock_prefix + "read native envelope record: ", true},
      {"support payload changed", none,
       [](const fs::path& f) {
         // One letter changes and the length does not, so the archive still opens and a check of
         // the contents has to notice. The error lacks the unlock prefix, unlike the viewer cases.
         testing::patch_file(f, "(already sealed for the support key)",
                             "(already sealed for the support kex)");
       },
       "Failed to verify encrypted support data: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageParts parts;
    c.change(parts);
    const fs::path path = temp / (std::string(c.name) + ".cnf");
    parts.write(path);
    // Has to follow the writing, as it works on the finished file.
    c.damage(path);
    // Run for the unlock cases too: a fault inside an encrypted payload must not keep the package
    // from being inspected.
    auto opened = inspect_native_package(path.string());
    if (c.unlock) {
      ASSERT_TRUE(opened) << opened.error();
      // Uses the default passphrase and not the one in `parts`. That is what makes the wrong
      // passphrase case fail, as its package was sealed with the changed one.
      auto unlocked = unlock_native_package(path.string(), PackageParts{}.passphrase);
      ASSERT_FALSE(unlocked);
      if (!c.expected.empty()) {
        EXPECT_EQ(unlocked.error().rfind(c.expected, 0), 0u) << unlocked.error();
      }
      // Inspection succeeded for this case, so it must not reach the checks below, which expect it
      // to fail.
      continue;
    }
    ASSERT_FALSE(opened);
    // Compares the beginning only, since some texts go on with the wording of a parser or of the
    // system.
    EXPECT_EQ(opened.error().rfind(c.expected, 0), 0u) << opened.error();
  }
}

TEST_F(PackageOpening, UnlockRulesBeforeAnyDecryption) {
  PackageParts parts;
  // A stanza that demands 2^21: refused before any key derivation, so the rest of the
  // file need not be valid for that factor.
  std::string demanding = testing::age_encrypt("x", parts.passphrase, 10);
  // The scrypt line of an age header ends with the work factor as a power of two, so ` 10` stands
  // for 2^10 = 1024.
  const std::size_t factor = demanding.find(" 10\n");
  ASSERT_NE(factor, std::string::npos);
  // Four characters replace four. The header's authentication code no longer matches, which does
  // not matter because the factor is refused first.
  demanding.replace(factor, 4, " 21\n");
  parts.viewer_payload = demanding;
  const std::string path = package(parts);
  const std::string prefix = "Failed to unlock Corvane Native Format package: ";
  // The limit of 20 is inclusive by this text, and 21 is the first factor above it, twice the
  // work.
  EXPECT_EQ(unlock_native_package(path, parts.passphrase).error(),
            prefix + "package encryption work factor 21 exceeds the supported maximum of 20");
  // Eleven characters, one short of the minimum. The package still demands 21, so this answer
  // shows that the length of the passphrase is checked before the work factor.
  EXPECT_EQ(unlock_native_package(path, "elevenchars").error(),
            prefix + "package passphrase must contain at least 12 characters");
}

TEST_F(PackageOpening, ListedFilesAreVerifiedOneByOne) {
  PackageParts parts;
  const std::string day = parts.day_manifest();
  std::string named = day;
  // Both texts are 18 characters long, so the replacement swaps an anonymous topic name for a
  // telling one and leaves the rest of the JSON as it was.
  named.replace(named.find("Data Point T000007"), 18, "Data Point Supply!");
  // The altered day manifest goes in as a regular member, so its size and digest agree with the
  // package manifest. What refuses it below is the check of its topic names.
  parts.public_files = {{"public/data/2024-05-01/chunks/topic_007.bin", "chunk bytes"},
                        {"public/data/2024-05-01/manifest.json", named}};
  const std::string path = package(parts);
  // Opening succeeds although one listed file is unacceptable: the contents of listed files are
  // judged when each is verified.
  auto opened = open_native_package(path);
  ASSERT_TRUE(opened) << opened.error();
  // A copy, so the iterators found below point into `files` and the manifest passed to the
  // verification stays as opened.
  auto files = opened->manifest.files;
  auto chunk = std::find_if(files.begin(), files.end(),
                            [](const auto& f) { return f.path.ends_with(".bin"); });
  EXPECT_TRUE(verify_package_files(opened->manifest, *opened->archive, *chunk));
  auto day_entry = std::find_if(files.begin(), files.end(),
                                [](const auto& f) { return f.path.ends_with("manifest.json"); });
  EXPECT_EQ(verify_package_files(opened->manifest, *opened->archive, *day_entry).error(),
            "Anonymous manifest contains unexpected topic metadata");
  // Each fault is put into a fresh copy of the good entry, so one check does not disturb the next.
  auto wrong_size = *chunk;
  wrong_size.size_bytes += 1;
  EXPECT_EQ(verify_package_files(opened->manifest, *opened->archive, wrong_size).error(),
            "Native package file failed integrity verification");
  auto wrong_digest = *chunk;
  // Picks a digit sure to differ: a leading 0 becomes 1 and any other becomes 0. The digest keeps
  // its length and stays valid hex, so it fails by value and not by form.
  wrong_digest.sha256[0] = wrong_digest.sha256[0] == '0' ? '1' : '0';
  EXPECT_EQ(verify_package_files(opened->manifest, *opened->archive, wrong_digest).error(),
            "Native package file failed integrity verification");
  auto absent = *chunk;
  // A well-formed path that the archive does not hold, so the lookup fails before size or digest
  // can be compared.
  absent.path = "public/data/2024-05-01/chunks/topic_009.bin";
  EXPECT_EQ(verify_package_files(opened->manifest, *opened->archive, absent).error(),
            "Native package is missing a listed file: specified file not found in archive");
}

}  // namespace
}  // namespace corvane::native
