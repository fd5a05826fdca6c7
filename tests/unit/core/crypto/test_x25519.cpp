// X25519 against RFC 7748 sections 5.2 and 6.1, and the refusal of low-order points.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crypto/x25519.hpp"
#include "hex.hpp"

namespace corvane::crypto {
namespace {

using test::hex;
using test::to_hex;
using ::testing::HasSubstr;

// The scalars go in unclamped: the first starts with byte 0xa5, whose low three bits are 101, and
// X25519 clears those bits itself. The second u ends in byte 0x93, whose top bit is set; that bit
// must be ignored, or the output differs.
TEST(X25519, Rfc7748ScalarMultiplication) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    auto out = x25519_shared_secret(hex(c.scalar), hex(c.u));
    // Stops before the result is dereferenced below, and puts the error text in the report.
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(to_hex(*out), c.out);
  }
}

// Each side joins its own private key with the other's public key, and both must reach the one
// published secret. The public keys are checked first, so a wrong secret can be told from a wrong
// key.
TEST(X25519, Rfc7748DiffieHellman) {
  const Bytes alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alice_public = x25519_public_key(alice);
  auto bob_public = x25519_public_key(bob);
  ASSERT_TRUE(alice_public && bob_public);
  EXPECT_EQ(to_hex(*alice_public),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(*bob_public),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  auto a = x25519_shared_secret(alice, *bob_public);
  auto b = x25519_shared_secret(bob, *alice_public);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(to_hex(*a), shared);
  EXPECT_EQ(to_hex(*b), shared);
}

TEST(X25519, GeneratedPairsAgree) {
  auto ours = x25519_generate_key_pair();
  auto theirs = x25519_generate_key_pair();
  ASSERT_TRUE(ours && theirs);
  // Were both pairs the same, the two secrets would agree whatever the exchange did, so the check
  // at the end would prove nothing.
  EXPECT_NE(ours->public_key, theirs->public_key);
  auto a = x25519_shared_secret(ours->private_key, theirs->public_key);
  auto b = x25519_shared_secret(theirs->private_key, ours->public_key);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == *b);
}

// Clamping makes every scalar a multiple of 8, so a point whose order divides 8 ends at the
// neutral element, written as zero, whatever the private key. The refusal is an error result, and
// its text is checked so that a size error cannot pass for it.
TEST(X25519, RefusesLowOrderPointsAndWrongSizes) {
  const Bytes key = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // u = 0, u = 1 and a point of order 8: each gives the all-zero secret.
  for (const char* u : {"0000000000000000000000000000000000000000000000000000000000000000",
                        "0100000000000000000000000000000000000000000000000000000000000000",
                        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
    SCOPED_TRACE(u);
    auto secret = x25519_shared_secret(key, hex(u));
    ASSERT_FALSE(secret);
    EXPECT_THAT(secret.error(), HasSubstr("all zero"));
  }
  // One byte short for the private key, then one byte long for the peer's key. Each message names
  // the argument and the length it found.
  auto short_key = x25519_public_key(Bytes(31, 1));
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error(), "X25519 private key must be 32 bytes, not 31");
  auto long_peer = x25519_shared_secret(key, Bytes(33, 9));
  ASSERT_FALSE(long_peer);
  EXPECT_EQ(long_peer.error(), "X25519 public key must be 32 bytes, not 33");
}

}  // namespace
}  // namespace corvane::crypto
