// Where the connection settings come from, and the texts of their failures.

#include <sys/stat.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/connection_settings.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {
namespace {

using platform::build_connection_settings;
using platform::SettingsSource;

// Answers variable lookups from a map instead of the process environment. A name the map lacks
// gives nullopt, while a name mapped to an empty text gives that empty text. Without a second
// argument the source carries no settings file.
SettingsSource source(std::map<std::string, std::string> env,
                      std::optional<std::filesystem::path> file = {}) {
  // The lambda holds its own copy of env, because the parameter is gone by the time the lookup is
  // called.
  return SettingsSource{[env](const char* name) -> std::optional<std::string> {
                          const auto it = env.find(name);
                          if (it == env.end()) return std::nullopt;
                          return it->second;
                        },
                        std::move(file)};
}

std::filesystem::path write_settings(const TempDir& dir, const std::string& text, mode_t mode) {
  const auto path = dir / "settings.json";
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before its mode changes. chmod then sets exactly the mode asked for, which the
  // umask does not trim.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
  return path;
}

TEST(ConnectionSettings, LoginFromTheEnvironmentOrAPrivateSettingsFile) {
  TempDir dir;
  const auto from_env =
      build_connection_settings(source({{"MQTT_USERNAME", "svc"}, {"MQTT_PASSWORD", "pw"}}));
  EXPECT_FALSE(from_env.login_error);
  EXPECT_EQ(from_env.settings.broker_username, "svc");
  EXPECT_EQ(from_env.settings.broker_password, "pw");

  const auto file = write_settings(
      dir, R"({"mqtt_username":"u","mqtt_password":"","otg_device_address":"127.0.0.7"})", 0600);
  const auto from_file = build_connection_settings(source({}, file));
  EXPECT_FALSE(from_file.login_error);
  EXPECT_EQ(from_file.settings.broker_password,
            "");  // present but empty: connections refuse it later
  EXPECT_EQ(from_file.settings.otg_address(), "127.0.0.7");

  ::chmod(file.c_str(), 0644);
  // Same path and same content as before: only the mode went from 0600 to 0644, so the refusal
  // comes from the mode alone.
  const auto readable = build_connection_settings(source({}, file));
  ASSERT_TRUE(readable.login_error);
  EXPECT_NE(readable.login_error->find("may be read by other users"), std::string::npos);
  EXPECT_FALSE(readable.settings.broker_username);
  EXPECT_EQ(readable.settings.otg_address(), "192.168.7.2");
}

TEST(ConnectionSettings, AMissingLoginNamesWhatIsMissingAndWhere) {
  TempDir dir;
  const auto file = write_settings(dir, R"({"mqtt_username":"u"})", 0600);
  // The file supplies the user name, so only the password is named, once for each place it could
  // have come from.
  EXPECT_EQ(build_connection_settings(source({}, file)).login_error,
            "no broker login supplied: MQTT_PASSWORD is not set in the environment, and "
            "\"mqtt_password\" not in " +
                file.string());
  // With no settings file the text stops after the environment, and two missing names turn "is"
  // into "are".
  EXPECT_EQ(build_connection_settings(source({})).login_error,
            "no broker login supplied: MQTT_USERNAME and MQTT_PASSWORD are not set in the "
            "environment");
  // The two halves of a login may come from different places: password from the environment, user
  // name from the file.
  EXPECT_FALSE(build_connection_settings(source({{"MQTT_PASSWORD", "pw"}}, file)).login_error);
}

TEST(ConnectionSettings, LoginThatIsNotUtf8IsRefused) {
  // The index in the text counts bytes from zero: "a" is 0, "b" is 1, and the bad byte is 2.
  const auto bad_user =
      build_connection_settings(source({{"MQTT_USERNAME", "ab\xff"}, {"MQTT_PASSWORD", "pw"}}));
  EXPECT_EQ(bad_user.login_error,
            "Invalid UTF-8 in embedded username: invalid utf-8 sequence of 1 bytes from index 2");
  // 0xC0 can never begin a UTF-8 sequence, so the error is at index 0 and the second byte plays no
  // part.
  const auto bad_password =
      build_connection_settings(source({{"MQTT_USERNAME", "u"}, {"MQTT_PASSWORD", "\xc0\x80"}}));
  EXPECT_EQ(bad_password.login_error,
            "Invalid UTF-8 in embedded password: invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_FALSE(bad_password.settings.broker_password);
}

// The paths are filled in one at a time, since the loader reports the first one unset in the order
// CA, client certificate, client key. Setting them in another order would change which text each
// step gets.
TEST(ConnectionSettings, CertificateFilesModeTexts) {
  TempDir dir;
  std::ofstream(dir / "ca.pem") << "CA";
  std::ofstream(dir / "client.pem") << "CERT";
  std::ofstream(dir / "client.key") << "KEY";
  platform::ConnectionSettings s;
  EXPECT_EQ(platform::load_certificate_files(s).error(),
            "MQTT_CA_FILE not set in .env (files mode)");
  s.ca_file = dir / "ca.pem";
  EXPECT_EQ(platform::load_certificate_files(s).error(),
            "MQTT_CLIENT_CRT_FILE not set in .env (files mode)");
  s.client_cert_file = dir / "client.pem";
  EXPECT_EQ(platform::load_certificate_files(s).error(),
            "MQTT_CLIENT_KEY_FILE not set in .env (files mode)");
  s.client_key_file = dir / "missing.key";
  // All three paths are set by now and the first two files exist, so the failure is the unreadable
  // key, reported with its path and the system's reason.
  EXPECT_EQ(platform::load_certificate_files(s).error(),
            "Failed to read client key file '" + (dir / "missing.key").string() +
                "': No such file or directory (os error 2)");
  s.client_key_file = dir / "client.key";
  const auto material = platform::load_certificate_files(s);
  ASSERT_TRUE(material);
  EXPECT_EQ(material->ca_pem, "CA");
  EXPECT_EQ(material->client_key_pem, "KEY");
}

}  // namespace
}  // namespace corvane::testing
