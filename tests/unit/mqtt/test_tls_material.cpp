// TLS material read from PEM texts in memory, and the client context built from it.

#include <gtest/gtest.h>

#include "mqtt_test_support.hpp"
#include "support/temp_dir.hpp"

namespace corvane::mqtt {
namespace {

using namespace testing;

class MqttTlsMaterialTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new corvane::testing::TempDir();
    certs_ = new TestCerts(corvane::testing::generate_certs(dir_->path() / "certs", {}));
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete dir_;
  }
  static std::string file(const std::filesystem::path& p) { return read_file(p); }
  static inline corvane::testing::TempDir* dir_ = nullptr;
  static inline TestCerts* certs_ = nullptr;
};

const std::string junk_cert =
    "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
const std::string ec_key =
    "-----BEGIN EC PRIVATE KEY-----\nbm90IGEga2V5\n-----END EC PRIVATE KEY-----\n";

TEST_F(MqttTlsMaterialTest, ReadsPkcs8BeforePkcs1) {
  auto ca = file(certs_->ca());
  auto cert = file(certs_->client_cert());
  auto pkcs8 = parse_tls_material(ca, cert, file(certs_->client_key()));
  auto pkcs1 = parse_tls_material(ca, cert, file(certs_->client_rsa_key()));
  ASSERT_TRUE(pkcs8) << pkcs8.error();
  ASSERT_TRUE(pkcs1) << pkcs1.error();
  EXPECT_EQ(pkcs8->ca_certificates.size(), 1u);
  EXPECT_EQ(pkcs8->client_chain.size(), 1u);
  EXPECT_NE(pkcs8->private_key, pkcs1->private_key);  // same key, different encodings
  // With both blocks, in either order, the PKCS#8 block wins.
  for (const auto& text : {file(certs_->client_rsa_key()) + file(certs_->client_key()),
                           file(certs_->client_key()) + file(certs_->client_rsa_key())}) {
    auto both = parse_tls_material(ca, cert, text);
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(both->private_key, pkcs8->private_key);
  }
  EXPECT_TRUE(make_tls_context(*pkcs8));
  EXPECT_TRUE(make_tls_context(*pkcs1));
}

TEST_F(MqttTlsMaterialTest, FaultsGiveTheirTexts) {
  auto ca = file(certs_->ca());
  auto cert = file(certs_->client_cert());
  auto key = file(certs_->client_key());
  const std::string broken = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string ca, cert, key;
    const char* error_start;
  };
  const Case parse_cases[] = {
      {"broken CA", broken, cert, key, "Failed parsing CA PEM: "},
      {"broken client cert", ca, broken, key, "Failed parsing client cert PEM: "},
      {"only an EC key", ca, cert, ec_key, "No private key found"},
      {"no key", ca, cert, "", "No private key found"},
      {"damaged PKCS#8", ca, cert,
       "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n",
       "PKCS8 parse failed: "},
  };
  for (const auto& c : parse_cases) {
    auto r = parse_tls_material(c.ca, c.cert, c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.name << ": " << r.error();
  }
  const Case context_cases[] = {
      {"second CA refused", ca + junk_cert, cert, key, "Failed to add CA cert: "},
      {"no client certificate", ca, ca.substr(0, 0), key,
       "Client certificate or key not loaded - mTLS authentication requires both"},
      {"key of another certificate", ca, cert, file(certs_->foreign_client_key()),
       "Failed to set client certificate: "},
  };
  for (const auto& c : context_cases) {
    auto material = parse_tls_material(c.ca, c.cert, c.key);
    ASSERT_TRUE(material) << c.name << ": " << material.error();
    auto ctx = make_tls_context(*material);
    ASSERT_FALSE(ctx) << c.name;
    EXPECT_TRUE(ctx.error().starts_with(c.error_start)) << c.name << ": " << ctx.error();
  }
}

}  // namespace
}  // namespace corvane::mqtt
