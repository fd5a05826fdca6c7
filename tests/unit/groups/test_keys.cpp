// The groups key's sources in their order, the key formats, and one tamper test per
// cipher format (groups envelope, protected addresses, secured items).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.hpp"
#include "core/hex.hpp"
#include "fixtures.hpp"
#include "groups/envelope.hpp"
#include "groups/export_ip.hpp"
#include "groups/groups_key.hpp"
#include "groups/native_master_key.hpp"
#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"
#include "support/temp_dir.hpp"

namespace corvane::groups {
namespace {

using platform::file_exists;
using platform::read_whole_file;

using namespace corvane::groups::testing;
namespace fs = std::filesystem;

// The length is passed explicitly, so zero bytes inside a key survive and two keys can be compared
// as strings.
std::string raw(crypto::ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A failed ASSERT in a void helper returns from the helper alone. The failure is recorded, but the
// calling test goes on.
void put(const fs::path& p, std::string_view content) { ASSERT_TRUE(write_test_file(p, content)); }

struct KeySourceCase {
  // Becomes the suffix of the GoogleTest name, so it must be unique within the suite and use
  // letters, digits and underscores.
  std::string name;
  // Prepares the folder and the sources; answers the key expected, or none for an error.
  std::function<std::optional<std::string>(const fs::path&, GroupsKeySources&)> arrange;
  // A prefix is enough because the end of a message may carry detail from a lower layer. Cases
  // that expect a key leave it empty, and it is not read for them.
  std::string error_prefix;  // when no key is expected
};

void PrintTo(const KeySourceCase& c, std::ostream* os) { *os << c.name; }

// Holds no state. Each case builds its own folder, store and sources in the test body, so nothing
// passes from one case to the next.
class KeySourceOrder : public ::testing::TestWithParam<KeySourceCase> {};

// The case arranges files and sources and names the key it expects. The test then runs the real
// lookup and compares the key that ended up in the cell.
TEST_P(KeySourceOrder, PicksTheFirstUsableSource) {
  corvane::testing::TempDir dir;
  auto store = std::make_shared<MemoryCredentialStore>();
  GroupsKeySources sources = sources_with(nullptr, store);
  // Must come before ensure_groups_key: the arrange step writes the key files and changes the
  // sources through the reference.
  const auto expected = GetParam().arrange(dir.path(), sources);
  GroupsKeys keys;
  const Status st = keys.ensure_groups_key(dir.path(), sources);
  if (expected) {
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(raw(*keys.current().key()), *expected);
    // Whatever the source, a second call touches nothing and succeeds.
    sources.machine_id = nullptr;
    // The folder is one the test never created and the sources no longer have a machine id, so
    // success has to come without the setup that the first call relied on.
    EXPECT_TRUE(keys.ensure_groups_key(dir.path() / "elsewhere", sources));
  } else {
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with(GetParam().error_prefix)) << st.error();
    // After an error the cell must stay empty, so later encryption reports a missing key instead
    // of working with one that was not accepted.
    EXPECT_FALSE(keys.current().filled());
  }
}

// Fresh on each run, so expected values are computed from it and not written as literals. At
// namespace scope the case lambdas can use it without a capture.
const auto base = random_key();
// Differs from the base key, so a comparison shows which source won.
const auto old_key = random_key();

INSTANTIATE_TEST_SUITE_P(
    Groups, KeySourceOrder,
    ::testing::Values(
        KeySourceCase{"derived_from_base_key_and_machine_id",
                      [](const fs::path& dir, GroupsKeySources& s) -> std::optional<std::string> {
                        // The blanks and the line end around the item must be trimmed before
                        // decoding, since the expected key is derived from the bare base key.
                        s.items = make_items(
                            {{SecuredItemKind::groups_base_key, "  " + key_text(base) + "\n"}});
                        put(dir / "group-key.bin", raw(old_key));  // not consulted
                        // The case sets no machine id, so it depends on sources_with supplying one
                        // that reads "machine-1".
                        return raw(derive_groups_key_hmac(base, "machine-1"));
                      }},
        KeySourceCase{"hostname_stands_in_for_machine_id",
                      [](const fs::path&, GroupsKeySources& s) -> std::optional<std::string> {
                        s.items = make_items({{SecuredItemKind::groups_base_key, key_text(base)}});
                        // An unreadable machine id does not end the lookup; the host name from the
                        // environment is tried next.
                        s.machine_id = [] { return Result<std::string>(Err("unreadable")); };
                        s.env = FakeEnv{{{"HOSTNAME", "desk"}}}.lookup();
                        // The derivation input is "hostname:desk", not "desk". The prefix keeps a
                        // host name apart from a machine id with the same text, and changing it
                        // would change the derived key.
                        return raw(derive_groups_key_hmac(base, "hostname:desk"));
                      }},
        KeySourceCase{"dev_base_key_file_only_from_absolute_path",
                      [](const fs::path& dir, GroupsKeySources& s) -> std::optional<std::string> {
                        put(dir / "baseKey.b64", key_text(base) + "\n");
                        auto items = make_items({});
                        // The settings name the file by its full path. There is no base key item
                        // here, so the key can come from this file, whose line end is trimmed.
                        items->dev_groups_base_key_file = dir / "baseKey.b64";
                        s.items = items;
                        return raw(derive_groups_key_hmac(base, "machine-1"));
                      }},
        KeySourceCase{"raw_key_file_without_base_key",
                      [](const fs::path& dir, GroupsKeySources&) -> std::optional<std::string> {
                        // Exactly 32 raw bytes are taken as the key itself. The same file name
                        // also serves for the sealed form that a later test checks.
                        put(dir / "group-key.bin", raw(old_key));
                        return raw(old_key);
                      }},
        KeySourceCase{"key_file_with_line_end_is_not_trimmed",
                      [](const fs::path& dir, GroupsKeySources&) -> std::optional<std::string> {
                        // The 44 base64 characters are followed by a line end, and this file is
                        // decoded as it stands. The base key item and the environment value, by
                        // contrast, are trimmed first.
                        put(dir / "group-key.bin", key_text(old_key) + "\n");
                        return std::nullopt;
                      },
                      "Key base64 decode failed: "},
        KeySourceCase{"hex_in_group_key_file_is_refused",
                      [](const fs::path& dir, GroupsKeySources&) -> std::optional<std::string> {
                        // The 64 hex digits are also valid base64 characters and decode to 48
                        // bytes. The error is therefore about the length and not about the
                        // decoding.
                        put(dir / "group-key.bin", hex_encode(old_key.view()));
                        return std::nullopt;
                      },
                      "groups key file invalid length"},
        KeySourceCase{"hex_v1_file",
                      [](const fs::path& dir, GroupsKeySources&) -> std::optional<std::string> {
                        // The same hex text that group-key.bin refuses is accepted under this file
                        // name.
                        put(dir / "groups_key_v1.bin", hex_encode(old_key.view()));
                        return raw(old_key);
                      }},
        KeySourceCase{"environment_in_development_builds",
                      [](const fs::path&, GroupsKeySources& s) -> std::optional<std::string> {
                        // This works while allow_env_keys is on, as sources_with leaves it; the
                        // next test switches it off. Blanks around the value are trimmed.
                        s.env = FakeEnv{{{"GROUPS_KEY", " " + key_text(old_key) + "\n"}}}.lookup();
                        return raw(old_key);
                      }},
        KeySourceCase{"random_key_that_cannot_be_stored_is_an_error",
                      [](const fs::path&, GroupsKeySources& s) -> std::optional<std::string> {
                        // With no other source the lookup makes a random key, which needs the
                        // credential store to be sealed. Keeping an unstored key would lose
                        // whatever was encrypted with it at the next start, so the call must fail.
                        s.sealer =
                            std::make_shared<CredentialKeySealer>(std::make_shared<BrokenStore>());
                        return std::nullopt;
                      },
                      "Failed to persist groups key: "}),
    [](const auto& param_info) { return param_info.param.name; });

// The environment offers a usable key that must be passed over. The random key made in its place
// has to survive a restart, played here by a second GroupsKeys over the same folder and store.
TEST(GroupsKey, EnvironmentIgnoredOutsideDevelopmentAndRandomKeyIsKept) {
  corvane::testing::TempDir dir;
  auto store = std::make_shared<MemoryCredentialStore>();
  auto sources = sources_with(nullptr, store, FakeEnv{{{"GROUPS_KEY", key_text(old_key)}}});
  sources.allow_env_keys = false;
  GroupsKeys first;
  ASSERT_TRUE(first.ensure_groups_key(dir.path(), sources));
  EXPECT_NE(raw(*first.current().key()), raw(old_key));
  // The file is sealed, 0600, and the next run reads the same key from it.
  const auto content = *read_whole_file(dir / "group-key.bin");
  // A file of 32 bytes would be the raw key form, so another size shows that the key was not
  // written bare.
  EXPECT_NE(content.size(), 32u);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "group-key.bin").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  GroupsKeys second;
  // The new object starts with an empty cell, so it has to open the sealed file with what the
  // first run left in the memory store.
  ASSERT_TRUE(second.ensure_groups_key(dir.path(), sources));
  EXPECT_EQ(raw(*second.current().key()), raw(*first.current().key()));
}

// A key may be 32 raw bytes, 64 hex digits or 44 base64 characters, and all three must give the
// same bytes. Hex is accepted here although the group-key.bin lookup refuses it.
TEST(GroupsKey, ParseKeyBytesForms) {
  const std::string hex = hex_encode(old_key.view());
  EXPECT_EQ(raw(*parse_key_bytes(old_key)), raw(old_key));
  EXPECT_EQ(raw(*parse_key_bytes(crypto::as_bytes(hex))), raw(old_key));
  EXPECT_EQ(raw(*parse_key_bytes(crypto::as_bytes(key_text(old_key)))), raw(old_key));
  // 64 characters that are not all hex digits go to base64 (48 bytes: refused).
  EXPECT_FALSE(parse_key_bytes(crypto::as_bytes(std::string(64, 'z'))));
  // Valid base64 of 24 characters, but it decodes to 16 bytes and not 32.
  EXPECT_FALSE(parse_key_bytes(crypto::as_bytes(base64_encode(std::string(16, 'a')))));
}

// The sealed form is base64 over a 12-byte nonce, the ciphertext and a 16-byte tag. The test
// covers the missing key, plain text passing through, sizes around the piece limits, and damaged
// input.
TEST(GroupsEnvelope, RoundTripFormsAndTamper) {
  KeyCell key;
  EXPECT_EQ(encrypt_groups_data(key, "{}").error(),
            "groups key not initialized; call ensure_groups_key first");
  // Text whose first character after blanks is a brace comes back unchanged, even without a key.
  // It need not be complete JSON, and base64 has no brace, so sealed text cannot be taken for
  // plain.
  EXPECT_EQ(*decrypt_groups_data(key, "  {"), "  {");
  key.fill(old_key);
  const auto a = *encrypt_groups_data(key, "{\"groups\":[]}");
  const auto b = *encrypt_groups_data(key, "{\"groups\":[]}");
  // A new nonce per call makes equal texts seal to different results.
  EXPECT_NE(a, b);
  EXPECT_EQ(*decrypt_groups_data(key, a), "{\"groups\":[]}");
  // Empty text still carries nonce and tag: 12 + 16 = 28 bytes, which base64 turns into 40
  // characters.
  EXPECT_EQ(encrypt_groups_data(key, "")->size(), 40u);
  // Texts are sealed and encoded in pieces of 49,152 bytes: lengths around their ends.
  for (const std::size_t size : {49151, 49152, 49153, 2 * 49152 + 1}) {
    std::string text(size, 'g');
    // A byte unlike its neighbours makes misplaced pieces show, which uniform text would hide. For
    // the largest size it lands at index 49,152, the first byte of the second piece.
    text[size / 2] = '{';
    const auto sealed = *encrypt_groups_data(key, text);
    EXPECT_EQ(base64_decode(sealed)->size(), 12 + size + 16);
    EXPECT_EQ(*decrypt_groups_data(key, sealed), text) << size;
  }
  EXPECT_EQ(decrypt_groups_data(key, "").error(), "ciphertext too short for v2");
  // A nonce and nothing after it is too short; one byte more is a ciphertext without its tag.
  EXPECT_EQ(decrypt_groups_data(key, base64_encode(std::string(12, 'n'))).error(),
            "ciphertext too short for v2");
  EXPECT_EQ(decrypt_groups_data(key, base64_encode(std::string(13, 'n'))).error(),
            "groups decrypt failed: Error");
  // A line end after the envelope is not trimmed; the decoder refuses it before any decryption.
  EXPECT_TRUE(decrypt_groups_data(key, a + "\n").error().starts_with("base64 decode failed: "));
  std::string tampered = a;
  // The first 16 characters hold the nonce, so character 20 falls in the ciphertext. Swapping one
  // base64 letter for another keeps the text decodable, so the failure comes from the tag check.
  tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
  EXPECT_EQ(decrypt_groups_data(key, tampered).error(), "groups decrypt failed: Error");
  KeyCell other;
  // Unlike decrypt_groups_data, the legacy path refuses even plain text while its cell is empty.
  // Once the cell is filled, plain text passes through.
  EXPECT_FALSE(decrypt_with_legacy_key(other, "{}"));
  other.fill(random_key());
  EXPECT_FALSE(decrypt_with_legacy_key(other, a));
  EXPECT_EQ(*decrypt_with_legacy_key(other, "{}"), "{}");
}

// Here equal addresses must give equal texts, so protected addresses can still be matched with
// each other. This is the opposite of the groups envelope, where repeated sealing must differ.
TEST(ExportAddresses, DeterministicAndTamperEvident) {
  ExportIpKey key;
  EXPECT_EQ(key.encrypt_export_ip("10.0.0.5").error(),
            "export ip key not initialized; call ensure_export_ip_key first");
  const auto items = make_items({{SecuredItemKind::export_ip_key, key_text(old_key) + "\n"}});
  ASSERT_TRUE(key.ensure_export_ip_key(items));
  const auto p1 = *key.encrypt_export_ip("10.0.0.5");
  EXPECT_EQ(p1, *key.encrypt_export_ip("10.0.0.5"));
  EXPECT_NE(p1, *key.encrypt_export_ip("10.0.0.6"));
  EXPECT_EQ(*key.decrypt_export_ip(p1), "10.0.0.5");
  // 12 bytes are refused by length. The 20 bytes further down are long enough to be tried and fail
  // at decryption instead.
  EXPECT_EQ(key.decrypt_export_ip(base64_encode(std::string(12, 'x'))).error(),
            "export ip ciphertext too short");
  EXPECT_EQ(key.decrypt_export_ip(base64_encode(std::string(20, 'x'))).error(),
            "export ip decrypt failed: Error");
  // A plain address is not passed through as plain groups data is: its dots are not base64, so
  // decoding fails.
  EXPECT_TRUE(
      key.decrypt_export_ip("10.0.0.5").error().starts_with("export ip base64 decode failed"));
  ExportIpKey other;
  // Fills the cell directly, without ensure_export_ip_key, to get a valid key that is simply the
  // wrong one.
  other.cell().fill(random_key());
  EXPECT_EQ(other.decrypt_export_ip(p1).error(), "export ip decrypt failed: Error");
}

TEST(ExportAddresses, DevKeyFileOnlyFromAbsoluteSettingsPath) {
  corvane::testing::TempDir dir;
  put(dir / "ipKey.b64", key_text(old_key) + "\n");
  auto items = make_items({});
  ExportIpKey none;
  // The key file already exists in the folder, but no setting points to it, so it must not be
  // picked up.
  const auto failed = none.ensure_export_ip_key(items);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("ipKey.b64 not found - required for IP encryption."));
  items->dev_export_ip_key_file = dir / "ipKey.b64";
  ExportIpKey dev;
  ASSERT_TRUE(dev.ensure_export_ip_key(items));
  EXPECT_EQ(raw(*dev.cell().key()), raw(old_key));
}

TEST(SecuredItems, OpenAbsentAndTampered) {
  auto items = make_items({{SecuredItemKind::mqtt_username, "broker-user"}});
  EXPECT_EQ(items->open(SecuredItemKind::mqtt_username)->text(), "broker-user");
  // An item that was not supplied gives an error of its own, apart from a failed decryption.
  EXPECT_EQ(items->open(SecuredItemKind::trend_server_ca_certificate).error(),
            "Embedded key data is empty (placeholder)");
  // A copy, so the damage stays out of the set and the second half starts from an intact item.
  // Position 4 must hold a filled item, because the next line changes its first ciphertext byte.
  auto d = items->items().at(4);
  d.ciphertext[0] ^= 1;
  EXPECT_EQ(decrypt_embedded_secret(d, items->material()).error(), "Decryption failed: Error");
  auto wrong_kind = items->items().at(4);
  // The ciphertext is untouched here. The failure shows that the kind is bound to it, so an item
  // cannot be relabelled as another kind.
  wrong_kind.kind = 5;
  EXPECT_EQ(decrypt_embedded_secret(wrong_kind, items->material()).error(),
            "Decryption failed: Error");
}

TEST(SecuredItems, SettingsFileRoundTrip) {
  auto items = make_items({{SecuredItemKind::mqtt_password, "pw"}});
  // Nothing creates this file; the path must survive writing and parsing without being opened.
  items->dev_export_ip_key_file = "/opt/dev/ipKey.b64";
  const std::string text = write_secured_items(*items);
  auto back = parse_secured_items(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->open(SecuredItemKind::mqtt_password)->text(), "pw");
  EXPECT_EQ(back->dev_export_ip_key_file, fs::path("/opt/dev/ipKey.b64"));
  // A relative development path is dropped.
  auto relative = nlohmann::json::parse(text);
  relative["dev_key_files"]["export_ip_key"] = "resources/export/ipKey.b64";
  // The rest of the settings still parse: a relative path costs this one setting and not the whole
  // file.
  EXPECT_FALSE(parse_secured_items(relative.dump())->dev_export_ip_key_file);
  // The path from the environment variable must be absolute too; a relative one gives no path.
  EXPECT_FALSE(secured_items_path(FakeEnv{{{"CORVANE_SECURED_ITEMS", "rel.json"}}}.lookup()));
  // The file holds key material: refused while group or others may read it.
  corvane::testing::TempDir dir;
  put(dir / "items.json", text);
  // Loads with the mode that write_test_file gives the file, which has to be private for this to
  // pass.
  EXPECT_TRUE(load_secured_items_file(dir / "items.json"));
  fs::permissions(dir / "items.json", fs::perms(0644));
  EXPECT_EQ(load_secured_items_file(dir / "items.json").error(),
            fmt::format("secured items settings: '{}' may be read by other users; it must "
                        "belong to this user with mode 0600",
                        (dir / "items.json").string()));
}

TEST(NativeMasterKey, ReadStoreAndInvalidEntries) {
  auto memory = std::make_shared<MemoryCredentialStore>();
  CredentialMasterKeyStore store(memory);
  // A missing entry is a successful read with no value, so callers can tell a first run from a
  // store that failed.
  EXPECT_FALSE(store.read_native_master_key()->has_value());
  ASSERT_TRUE(store.store_native_master_key(old_key));
  // The first star opens the Result, the second the optional inside it.
  EXPECT_EQ(raw(**store.read_native_master_key()), raw(old_key));
  const auto second = random_key();
  ASSERT_TRUE(store.store_native_master_key(second));
  EXPECT_EQ(raw(**store.read_native_master_key()), raw(second));
  // One value decodes to 16 bytes, the other is not base64. Both must be errors and not count as
  // absent, or a damaged entry would look like a first run.
  for (const std::string& bad : {base64_encode(std::string(16, 'k')), std::string("not base64!")}) {
    (void)memory->write(k_master_key_service, k_master_key_account, crypto::as_bytes(bad));
    EXPECT_EQ(store.read_native_master_key().error(),
              "OS credential storage contains an invalid native dataset key");
  }
}

// The store creates the credentials folder itself, so both the folder and the entry must come out
// private without help from the test.
TEST(NativeMasterKey, FileStoreKeepsEntriesPrivate) {
  corvane::testing::TempDir dir;
  auto files = std::make_shared<FileCredentialStore>(dir / "credentials");
  CredentialMasterKeyStore store(files);
  EXPECT_FALSE(store.read_native_master_key()->has_value());
  ASSERT_TRUE(store.store_native_master_key(old_key));
  // A separate store object over the same folder, so the key has to come from disk.
  CredentialMasterKeyStore reopened(std::make_shared<FileCredentialStore>(dir / "credentials"));
  EXPECT_EQ(raw(**reopened.read_native_master_key()), raw(old_key));
  struct stat info {};
  ASSERT_EQ(::stat(files->entry_path(k_master_key_service, k_master_key_account).c_str(), &info),
            0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "credentials").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The remembered choice of credential store. `secret_service` stands for the Secret
// Service: null when none answers.
struct Stores {
  // Outlives the stores that open() returns, as a real keyring outlives the processes that use it.
  std::shared_ptr<MemoryCredentialStore> secret_service = std::make_shared<MemoryCredentialStore>();
  // Read when the backend is asked, not when the store is opened, so a test can take the keyring
  // away or bring it back between runs.
  bool service_answers = true;
  std::shared_ptr<FileCredentialStore> files;
  // Holds the remembered choice as one line, "secret-service" or "file".
  fs::path marker;

  // Folder of the sealed groups key, which can show that keys were made earlier even when the
  // marker is missing.
  fs::path data;

  explicit Stores(const fs::path& dir)
      : files(std::make_shared<FileCredentialStore>(dir / "credentials")),
        marker(dir / "credential-store"),
        data(dir / "data") {}

  // A new process over the same stores.
  std::shared_ptr<CredentialStore> open() {
    RememberedCredentialStore::Backends b;
    b.files = files;
    // Captures this, so the Stores object must outlive every store opened from it.
    b.secret_service = [this]() -> Result<std::shared_ptr<CredentialStore>> {
      if (!service_answers) return Err("no session bus");
      return std::shared_ptr<CredentialStore>(secret_service);
    };
    // Tells the store whether sealed keys already exist. Without this check, a missing marker and
    // a silent keyring would look like a first use, and a second key would be made in the files.
    b.keys_sealed_before = [folder = data] { return keys_sealed_in(folder); };
    return std::make_shared<RememberedCredentialStore>(marker, std::move(b));
  }
};

struct ChoiceCase {
  std::string name;
  // Runs before the first open() and sets what the choice depends on: whether the service answers,
  // which store has entries, and the marker.
  std::function<void(Stores&)> arrange;
  const char* used;  // "secret-service" or "file": where the master key lands
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class CredentialChoice : public ::testing::TestWithParam<ChoiceCase> {};

// The master key is written through the remembering store and then looked up directly in both
// backends, which shows where it really landed. The marker must name the same place.
TEST_P(CredentialChoice, UsesTheStoreThatHoldsTheKeysAndRemembersIt) {
  corvane::testing::TempDir dir;
  Stores stores(dir.path());
  GetParam().arrange(stores);
  CredentialMasterKeyStore master(stores.open());
  EXPECT_FALSE(master.read_native_master_key()->has_value());
  ASSERT_TRUE(master.store_native_master_key(old_key));
  // The std::string makes this a comparison of text; two const char pointers would be compared by
  // address.
  const bool in_service = GetParam().used == std::string("secret-service");
  // The two stores have different types, so both branches are cast to the common base for the
  // conditional to compile.
  auto& used = in_service ? static_cast<CredentialStore&>(*stores.secret_service)
                          : static_cast<CredentialStore&>(*stores.files);
  auto& other = in_service ? static_cast<CredentialStore&>(*stores.files)
                           : static_cast<CredentialStore&>(*stores.secret_service);
  EXPECT_TRUE((*used.read(k_master_key_service, k_master_key_account))->text() ==
              key_text(old_key));
  // The other store may hold a seal entry, as in the last case, so the check is for the master
  // key's own entry and not for an empty store.
  EXPECT_FALSE(other.read(k_master_key_service, k_master_key_account)->has_value());
  EXPECT_EQ(*read_whole_file(stores.marker), std::string(GetParam().used) + "\n");
  // Later runs read the same key, whichever store answers then.
  stores.service_answers = true;
  // Even when the files were chosen because no service answered, a service that answers later must
  // not take over; the marker decides.
  EXPECT_EQ(raw(**CredentialMasterKeyStore(stores.open()).read_native_master_key()), raw(old_key));
}

INSTANTIATE_TEST_SUITE_P(
    Groups, CredentialChoice,
    ::testing::Values(
        ChoiceCase{"first_use_takes_the_secret_service", [](Stores&) {}, "secret-service"},
        ChoiceCase{"first_use_without_a_keyring_takes_the_files",
                   [](Stores& s) { s.service_answers = false; }, "file"},
        ChoiceCase{"files_that_hold_keys_win_over_an_empty_keyring",
                   [](Stores& s) {
                     (void)s.files->write("com.corvane.korbethimal.groups", "seal",
                                          crypto::as_bytes(std::string_view("k")));
                   },
                   "file"},
        ChoiceCase{"keyring_that_holds_keys",
                   [](Stores& s) {
                     (void)s.secret_service->write("com.corvane.korbethimal.groups", "seal",
                                                   crypto::as_bytes(std::string_view("k")));
                   },
                   "secret-service"},
        ChoiceCase{"recorded_choice_holds_even_when_the_other_has_entries",
                   [](Stores& s) {
                     // The files are empty and the keyring has an entry, so nothing but this
                     // record can lead to the files.
                     put(s.marker, "file\n");
                     (void)s.secret_service->write("com.corvane.korbethimal.groups", "seal",
                                                   crypto::as_bytes(std::string_view("k")));
                   },
                   "file"}),
    [](const auto& param_info) { return param_info.param.name; });

// While the keyring is away, reading and storing must fail with a clear message and change nothing
// on disk. Falling back to the files would make a new key that cannot open the data already
// sealed.
TEST(CredentialChoice, ARunWithoutTheKeyringThatHoldsTheKeysMintsNoSecondKey) {
  // The keyring's use is recorded by this version; an earlier one left no record.
  for (const bool recorded : {true, false}) {
    SCOPED_TRACE(recorded ? "choice recorded" : "earlier version, no record");
    corvane::testing::TempDir dir;
    Stores stores(dir.path());
    const auto& folder = stores.data;
    {
      // A run with the keyring: a random groups key, sealed under a key in the keyring.
      GroupsKeys keys;
      // The service answers and no marker exists yet, so this first open chooses the keyring and
      // records it.
      ASSERT_TRUE(keys.ensure_groups_key(folder, sources_with(nullptr, stores.open())));
      ASSERT_TRUE(CredentialMasterKeyStore(stores.open()).store_native_master_key(old_key));
    }
    // Without the marker, the sealed group-key.bin in the data folder is the remaining sign that
    // keys were made before.
    if (!recorded) fs::remove(stores.marker);
    // Kept to prove below that the failed run left the sealed file unchanged byte for byte.
    const auto sealed = *read_whole_file(folder / "group-key.bin");
    stores.service_answers = false;
    GroupsKeys keys;
    const auto ensured = keys.ensure_groups_key(folder, sources_with(nullptr, stores.open()));
    ASSERT_FALSE(ensured);
    // The message must name both the store that is needed and the reason it did not answer, so the
    // user can bring it back.
    EXPECT_NE(ensured.error().find("the Secret Service"), std::string::npos) << ensured.error();
    EXPECT_NE(ensured.error().find("no session bus"), std::string::npos) << ensured.error();
    CredentialMasterKeyStore master(stores.open());
    EXPECT_TRUE(master.read_native_master_key().error().starts_with(
        "Failed to access OS credential storage: this console's keys are kept in the Secret "
        "Service"));
    // Storing has to be refused as well as reading, or the new master key would land in the files.
    EXPECT_FALSE(master.store_native_master_key(random_key()));
    EXPECT_EQ(*read_whole_file(folder / "group-key.bin"), sealed);
    EXPECT_FALSE(*stores.files->has_entries()) << "a second key was made in the files";
    // With a record the marker stays; without one, none may appear, since writing "file" now would
    // shut out the keyring on later runs.
    EXPECT_EQ(file_exists(stores.marker), recorded) << "no choice is made without the keyring";
    // With the keyring back, the same keys open.
    stores.service_answers = true;
    EXPECT_EQ(raw(**CredentialMasterKeyStore(stores.open()).read_native_master_key()),
              raw(old_key));
    // A fresh GroupsKeys has an empty cell, so success means the old sealed file could be opened
    // again.
    EXPECT_TRUE(GroupsKeys().ensure_groups_key(folder, sources_with(nullptr, stores.open())));
  }
}

}  // namespace
}  // namespace corvane::groups
