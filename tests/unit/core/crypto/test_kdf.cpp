// HKDF-SHA-256 against RFC 5869 appendix A, scrypt against RFC 7914 section 12 and
// `openssl kdf` (for a cost of the order age files use), Argon2id against
// RFC 9106 section 5.3, the reference implementation's test vector and the `argon2` CLI.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/crypto/argon2id.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/scrypt.hpp"
#include "hex.hpp"

namespace corvane::crypto {
namespace {

using test::hex;
using test::repeat;
using test::to_hex;
using ::testing::HasSubstr;

// Both ends are included. The counter is an int because a std::uint8_t would wrap from 255 to 0
// and never pass a last of 0xff.
Bytes range_bytes(std::uint8_t first, std::uint8_t last) {
  Bytes out;
  for (int b = first; b <= last; ++b) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(HkdfSha256, Rfc5869Vectors) {
  struct Case {
    const char* name;
    Bytes ikm, salt, info;
    std::size_t length;
    const char* prk;
    const char* okm;
  };
  // The lengths 42 and 82 are not multiples of the 32-byte hash, so the last output block has to
  // be cut: 82 is 2 * 32 + 18.
  const Case cases[] = {
      {"A.1 basic", repeat(0x0b, 22), range_bytes(0x00, 0x0c), range_bytes(0xf0, 0xf9), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2 long inputs", range_bytes(0x00, 0x4f), range_bytes(0x60, 0xaf), range_bytes(0xb0, 0xff),
       82, "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41"
       "c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"A.3 empty salt and info",
       repeat(0x0b, 22),
       {},
       {},
       42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto okm = hkdf_sha256(c.ikm, c.salt, c.info, c.length);
    ASSERT_TRUE(okm) << okm.error();
    EXPECT_EQ(to_hex(*okm), c.okm);
    // Extract takes the salt first, while the one-call form above takes the key material first.
    // Running the two steps separately must give the same output as the single call.
    SecureBytes prk = hkdf_sha256_extract(c.salt, c.ikm);
    EXPECT_EQ(to_hex(prk), c.prk);
    auto expanded = hkdf_sha256_expand(prk, c.info, c.length);
    ASSERT_TRUE(expanded) << expanded.error();
    EXPECT_EQ(to_hex(*expanded), c.okm);
  }
}

TEST(HkdfSha256, RefusesLengthsAndShortKeys) {
  const Bytes ikm(32, 1);
  // The maximum itself must still be accepted; the loop below tries the values just outside the
  // range, 0 and 8161.
  EXPECT_TRUE(hkdf_sha256(ikm, {}, {}, k_hkdf_sha256_max_length));
  // The limit of 8160 is 255 * 32, because HKDF numbers its 32-byte output blocks with a single
  // byte starting at 1.
  for (std::size_t length : {std::size_t{0}, k_hkdf_sha256_max_length + 1}) {
    auto r = hkdf_sha256(ikm, {}, {}, length);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("output length must be 1 to 8160 bytes"));
  }
  // Expand needs a key at least as long as the hash output, so 31 bytes is the longest that must
  // be refused.
  auto short_prk = hkdf_sha256_expand(Bytes(31, 1), {}, 32);
  ASSERT_FALSE(short_prk);
  EXPECT_THAT(short_prk.error(), HasSubstr("at least 32 bytes, not 31"));
}

// Passwords and salts are plain text here, not hex. The parameters are N, r and p in that order,
// and both texts may be empty, as in the first vector. Working memory is about 128 * r * N bytes,
// so N = 2^18 with r = 8 gives 2^28 bytes.
TEST(Scrypt, Rfc7914AndHighCostVectors) {
  struct Case {
    const char* name;
    std::string password, salt;
    ScryptParams params;
    std::size_t length;
    const char* key;
  };
  const Case cases[] = {
      {"RFC 7914 N=16",
       "",
       "",
       {16, 1, 1},
       64,
       "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
       "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
      {"RFC 7914 N=1024 p=16",
       "password",
       "NaCl",
       {1024, 8, 16},
       64,
       "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
       "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
      {"RFC 7914 N=16384",
       "pleaseletmein",
       "SodiumChloride",
       {16384, 8, 1},
       64,
       "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"
       "d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887"},
      // 256 MiB of working memory, from a second implementation.
      {"openssl kdf N=2^18",
       "correct-horse-battery",
       "corvane-salt",
       {std::uint64_t{1} << 18, 8, 1},
       32,
       "2751c67188ba047b9a7f9f8ac830e27482a9eda4f8291f51fde615a85cad515e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = scrypt(as_bytes(c.password), as_bytes(c.salt), c.params, c.length);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(to_hex(*key), c.key);
  }
}

TEST(Scrypt, RefusesParametersOutOfRange) {
  struct Case {
    ScryptParams params;
    std::size_t length;
    const char* error;
  };
  // Several rows sit exactly on a limit: 2^15 * 2^15 is 2^30, the first product refused, and with
  // r = 1 the bound on N is 2^16 itself. For N = 2^62 and r = 8 the memory would be 2^72 bytes,
  // more than 64 bits can hold, so the size check must not be fooled by a wrapped product.
  const Case cases[] = {
      {{0, 8, 1}, 32, "N must be a power of two above 1, not 0"},
      {{1, 8, 1}, 32, "N must be a power of two above 1, not 1"},
      {{1000, 8, 1}, 32, "N must be a power of two above 1, not 1000"},
      {{16, 0, 1}, 32, "r must be at least 1"},
      {{16, 8, 0}, 32, "p must be at least 1"},
      {{16, 1u << 15, 1u << 15}, 32, "p * r must be below 2^30"},
      {{std::uint64_t{1} << 16, 1, 1}, 32, "N must be below 2^(16 r)"},
      {{16, 8, 1}, 0, "output length must be at least 1 byte"},
      // age's largest accepted work factor is 2^20; 2^21 at r = 8 needs 2 GiB and more.
      {{std::uint64_t{1} << 21, 8, 1}, 32, "more than the limit"},
      {{std::uint64_t{1} << 62, 8, 1}, 32, "more than the limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto key = scrypt(as_bytes("pw"), as_bytes("salt"), c.params, c.length);
    ASSERT_FALSE(key);
    EXPECT_THAT(key.error(), HasSubstr(c.error));
  }
  // The other side of the memory limit: N = 2^20 with r = 8 needs about 1 GiB and has to stay
  // allowed. Only the estimate is checked, so the test does not allocate that much.
  EXPECT_LT(scrypt_memory_needed({std::uint64_t{1} << 20, 8, 1}), k_scrypt_memory_limit);
}

TEST(Argon2id, PublishedAndCliVectors) {
  struct Case {
    const char* name;
    // The secret comes before the associated data, in the order argon2id takes them; both may be
    // empty.
    Bytes password, salt, secret, ad;
    Argon2idParams params;
    const char* tag;
  };
  // The parameters are memory in KiB, passes and lanes, so {65536, 4, 2} means 64 MiB, 4 passes
  // and 2 lanes. The first row uses 32 KiB for 4 lanes, which is the minimum of 8 KiB per lane.
  // Going through to_hex and hex turns a text literal into the Bytes that the fields hold.
  const Case cases[] = {
      {"RFC 9106 5.3 (secret and associated data, 4 lanes)",
       repeat(0x01, 32),
       repeat(0x02, 16),
       repeat(0x03, 8),
       repeat(0x04, 12),
       {32, 3, 4},
       "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"},
      {"reference implementation test vector",
       hex(to_hex(as_bytes("password"))),
       hex(to_hex(as_bytes("somesalt"))),
       {},
       {},
       {65536, 2, 1},
       "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7"},
      // echo -n 'correct horse battery staple' | argon2 corvane-salt-16b -id -t 4 -m 16 -p 2 -l 32
      // -r The secured items' cost: 64 MiB, 4 passes, 2 lanes.
      {"argon2 CLI, 64 MiB, 4 passes, 2 lanes",
       hex(to_hex(as_bytes("correct horse battery staple"))),
       hex(to_hex(as_bytes("corvane-salt-16b"))),
       {},
       {},
       {65536, 4, 2},
       "7becc213a0077182cd71efbefbb88bd35bbf56d917444fc3cb5bc08258237a54"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The output length is part of what Argon2 hashes, so another length would change the whole
    // tag and not merely shorten it.
    auto tag = argon2id(c.password, c.salt, c.params, 32, c.secret, c.ad);
    ASSERT_TRUE(tag) << tag.error();
    EXPECT_EQ(to_hex(*tag), c.tag);
  }
}

TEST(Argon2id, RefusesParametersOutOfRange) {
  struct Case {
    Bytes salt;
    Argon2idParams params;
    std::size_t length;
    const char* error;
  };
  // Each row breaks one rule and keeps the other values valid, so the error can only come from
  // that rule. A 7-byte salt is one short of the minimum of 8, and 7 KiB is one short of the 8 KiB
  // that a single lane needs.
  const Case cases[] = {
      {Bytes(7, 1), {64, 1, 1}, 32, "Salt is too short"},
      {Bytes(16, 1), {7, 1, 1}, 32, "Memory cost is too small"},
      {Bytes(16, 1), {64, 0, 1}, 32, "Time cost is too small"},
      {Bytes(16, 1), {64, 1, 0}, 32, "Too few lanes"},
      {Bytes(16, 1), {64, 1, 1}, 3, "output must be at least 4 bytes, not 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Secret and associated data are left out here, which the call allows.
    auto tag = argon2id(as_bytes("pw"), c.salt, c.params, c.length);
    ASSERT_FALSE(tag);
    EXPECT_THAT(tag.error(), HasSubstr(c.error));
  }
}

}  // namespace
}  // namespace corvane::crypto
