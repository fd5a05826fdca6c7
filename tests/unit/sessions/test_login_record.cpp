// The unit's login record: the MAC text, the key from its second-to-last field, the
// password cipher, the saved-login check with its role, and the agent device's role.

#include <gtest/gtest.h>

#include "core/crypto/aes_cbc.hpp"
#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "sessions/login_record.hpp"

namespace corvane::sessions {
namespace {

using nlohmann::json;

const std::string k_iv = "000102030405060708090a0b0c0d0e0f";

// The unit's form of one user's password under the key of `field`.
json encrypted_password(const std::string& field, const std::string& password,
                        const std::string& iv = k_iv) {
  const auto key = crypto::sha256(crypto::as_bytes(field));
  const auto vector = hex_decode(iv);
  auto cipher = crypto::aes256_cbc_encrypt(key, *vector, crypto::as_bytes(password));
  return {{"encrypted", hex_encode(*cipher)}, {"iv", iv}};
}

TEST(LoginRecord, MacTextFromJsonOrPlainPayload) {
  const struct {
    std::string payload;
    std::optional<std::string> mac;
  } cases[] = {
      {R"({"ip":"10.0.0.5","mac":"aa:bb:cc:dd:ee:ff"})", "aa:bb:cc:dd:ee:ff"},
      {R"({"mac":" aa:bb "})", " aa:bb "},  // a JSON member is used untrimmed
      {R"({"mac":"aabbccddeeff"})", "aabbccddeeff"},
      {R"({"mac":5})", std::nullopt},
      {R"(["aa:bb"])", std::nullopt},
      {"  aa:bb:cc:dd:ee:ff \n", "aa:bb:cc:dd:ee:ff"},  // plain text is trimmed
      {"aabbccddeeff", std::nullopt},                   // plain text needs a ':'
  };
  for (const auto& c : cases) EXPECT_EQ(mac_from_payload(c.payload), c.mac) << c.payload;
}

TEST(LoginRecord, KeyIsTheDigestOfTheSecondToLastField) {
  // The key as hexadecimal text, or "none".
  const auto key_of = [](std::string_view mac) {
    const auto key = derive_login_key(mac);
    return key ? hex_encode(key->view()) : std::string("none");
  };
  const auto digest = [](std::string_view text) {
    return hex_encode(crypto::sha256(crypto::as_bytes(text)));
  };
  // The last two fields differ: only the second-to-last one is hashed.
  EXPECT_EQ(key_of("aa:bb:cc:dd:ee:ff"), digest("ee"));
  EXPECT_NE(key_of("aa:bb:cc:dd:ee:ff"), digest("ff"));
  EXPECT_EQ(key_of("x:y"), digest("x"));
  EXPECT_EQ(key_of("a::b"), digest(""));
  EXPECT_EQ(key_of("aabbccddeeff"), "none");
}

TEST(LoginRecord, DecryptionRefusesBadHexSizesPaddingAndText) {
  const auto key = *derive_login_key("aa:bb:cc:dd:ee:ff");
  const json good = encrypted_password("ee", "s3cret");
  const std::string cipher = good["encrypted"];
  EXPECT_EQ(decrypt_login_field(cipher, k_iv, key.view()), "s3cret");
  // A plaintext that is not UTF-8, encrypted under the same key.
  const json latin1 = encrypted_password("ee", "\xE9t\xE9");
  const struct {
    std::string encrypted, iv;
  } refused[] = {
      {cipher, k_iv.substr(0, 30)},          // 15-byte IV
      {cipher, k_iv + "00"},                 // 17-byte IV
      {cipher, k_iv.substr(0, 31)},          // odd length
      {"", k_iv},                            // no ciphertext
      {cipher + cipher.substr(0, 8), k_iv},  // 20 bytes
      {cipher.substr(0, 30) + "zz", k_iv},   // not hexadecimal
      {latin1["encrypted"], k_iv},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(decrypt_login_field(c.encrypted, c.iv, key.view()), std::nullopt) << c.encrypted;
  }
  // The key of the last field decrypts to garbage or bad padding, never the password.
  const auto wrong = crypto::sha256(crypto::as_bytes(std::string("ff")));
  EXPECT_NE(decrypt_login_field(cipher, k_iv, wrong), "s3cret");
}

TEST(LoginRecord, SavedLoginOutcomesAndRoles) {
  const std::string mac = "02:00:00:00:0a:0b";  // hashes "0a"
  const json record = {
      {"Admin", {{"password", encrypted_password("0a", "first")}, {"role", 4}}},
      {"admin", {{"password", encrypted_password("0a", "second")}, {"role", 2}}},
      {"tech", {{"password", encrypted_password("0a", "tech-pw")}}},
      {"broken", {{"password", {{"iv", k_iv}}}, {"role", 1}}},
  };
  const struct {
    std::string user, password;
    LoginCheckOutcome outcome;
  } cases[] = {
      {"ADMIN", "first", LoginCheckOutcome::valid},  // "Admin" sorts before "admin"
      {"admin", "second", LoginCheckOutcome::invalid_credentials},
      {"Admin", "FIRST", LoginCheckOutcome::invalid_credentials},
      // Only the whole password is the login: neither a start of it nor more than it.
      {"Admin", "firs", LoginCheckOutcome::invalid_credentials},
      {"Admin", "firstx", LoginCheckOutcome::invalid_credentials},
      {"Admin", "", LoginCheckOutcome::invalid_credentials},
      {"nobody", "x", LoginCheckOutcome::user_not_found},
      {"broken", "x", LoginCheckOutcome::invalid_payload_format},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_login_record(record, c.user, c.password, mac), c.outcome) << c.user;
  }
  EXPECT_EQ(check_login_record(record, "Admin", "first", "020000000a0b"),
            LoginCheckOutcome::invalid_payload_format);
  EXPECT_EQ(check_login_record(json::array(), "Admin", "first", mac),
            LoginCheckOutcome::user_not_found);

  records::Device device;
  device.ip_address = "10.0.0.5";
  device.username = "Admin";
  device.password = "first";
  EXPECT_EQ(saved_device_role(device, record, mac, {}).value(), 4u);
  device.username = "tech";
  device.password = "tech-pw";
  EXPECT_EQ(saved_device_role(device, record, mac, {}).error(),
            "User role missing from login payload");
  device.password = "wrong";
  EXPECT_EQ(saved_device_role(device, record, mac, {}).error(), "Invalid credentials");
  device.username = "ghost";
  EXPECT_EQ(saved_device_role(device, record, mac, {}).error(),
            "User no longer has access to this device");
  device.password.reset();
  EXPECT_EQ(saved_device_role(device, record, mac, {}).error(),
            "Device is missing saved credentials");
  // An agent device takes its unit session's rank, 5 without a session.
  device.auth_mode = records::AuthMode::corvane_auth;
  EXPECT_EQ(saved_device_role(device, record, mac, {}).value(), 5u);
  const SessionRoleLookup role_of = [](const std::string& ip) -> std::optional<std::uint32_t> {
    if (ip == "10.0.0.5") return 1;
    return std::nullopt;
  };
  EXPECT_EQ(saved_device_role(device, record, mac, role_of).value(), 1u);
}

}  // namespace
}  // namespace corvane::sessions
