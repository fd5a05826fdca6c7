// SHA-256 against FIPS 180-4 examples, HMAC-SHA-256 against RFC 4231; the incremental
// forms are fed the same inputs in uneven pieces and must agree.

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/constant_time.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/sha256.hpp"
#include "hex.hpp"

namespace corvane::crypto {
namespace {

using test::hex;
using test::repeat;
using test::to_hex;

// Feeds `data` in pieces of 1, 2, 3, ... bytes.
template <class Hash>
Sha256Digest feed_unevenly(Hash& hash, ByteView data) {
  // Growing pieces move the split points across the 64-byte block of SHA-256, so buffered
  // remainders of many sizes get joined to new input. The 56-byte message goes in as 1, 2, ... 10
  // bytes (55 in all) and then a last piece of 1.
  std::size_t piece = 1;
  while (!data.empty()) {
    // The minimum cuts the last piece to what is left; first() and subspan() must not be asked for
    // more than the view holds. As `piece` starts at 1 and the view is not empty here, n is at
    // least 1 and the loop ends.
    std::size_t n = std::min(piece++, data.size());
    hash.update(data.first(n));
    data = data.subspan(n);
  }
  // Empty input skips the loop, so this digests a hash that has had no update() at all. Callers go
  // on using the same object after this call.
  return hash.finish();
}

// `digest` is lower-case hex, because it is compared as text with what to_hex() returns.
struct DigestCase {
  const char* name;
  Bytes message;
  const char* digest;
};

TEST(Sha256, Fips180Examples) {
  const std::string abc = "abc";
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // The 56-byte message is a padding edge: with the 0x80 marker and the 8-byte length it needs 65
  // bytes, one more than a block, so padding spills into a second block. The million bytes run
  // through 15625 whole blocks, which leaves the padding a block of its own.
  const DigestCase cases[] = {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", Bytes(abc.begin(), abc.end()),
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", Bytes(two_blocks.begin(), two_blocks.end()),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million a", repeat('a', 1000000),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(sha256(c.message)), c.digest);
    EXPECT_EQ(to_hex(sha256_secret(c.message)), c.digest);
    Sha256 hash;
    EXPECT_EQ(to_hex(feed_unevenly(hash, c.message)), c.digest);
    // finish() starts over: the same object digests the input again.
    hash.update(c.message);
    EXPECT_EQ(to_hex(hash.finish()), c.digest);
  }
}

// Unlike the digest cases, the expected text may be shorter than a full MAC, so it sets how much
// of the result is compared.
struct MacCase {
  const char* name;
  Bytes key;
  Bytes data;
  const char* mac;  // may be a prefix (RFC 4231 case 5 is truncated to 128 bits)
};

// The length stops at the terminating NUL, which is not part of the bytes.
Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

TEST(HmacSha256, Rfc4231AndEmptyKey) {
  const MacCase cases[] = {
      {"1", repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5", repeat(0x0c, 20), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"6 (key above block size)", repeat(0xaa, 131),
       text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size "
            "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"empty key and message",
       {},
       {},
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = c.mac;
    // The result is cut to the length of the expected text: all 64 hex digits for most cases, 32
    // digits or 16 bytes for case 5.
    EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)).substr(0, want.size()), want);
    EXPECT_EQ(to_hex(hmac_sha256_secret(c.key, c.data)).substr(0, want.size()), want);
    // The key is given once, at construction; the data then arrives only through update().
    HmacSha256 mac(c.key);
    EXPECT_EQ(to_hex(feed_unevenly(mac, c.data)).substr(0, want.size()), want);
    mac.update(c.data);  // same key after finish()
    EXPECT_EQ(to_hex(mac.finish()).substr(0, want.size()), want);
  }
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  const Bytes a = hex("00112233");
  EXPECT_TRUE(constant_time_equal(a, hex("00112233")));
  EXPECT_FALSE(constant_time_equal(a, hex("00112234")));
  // The shorter value equals the first three bytes of `a`, so a comparison that stopped at the
  // shorter length would wrongly accept it.
  EXPECT_FALSE(constant_time_equal(a, hex("001122")));
  EXPECT_TRUE(constant_time_equal({}, {}));
}

TEST(RandomSource, GivesTheSizeAskedForAndFreshBytes) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two independent 32-byte draws are equal with a chance of 1 in 2^256, so this does not fail by
  // bad luck.
  EXPECT_NE(*a, *b);
  auto none = random_bytes(0);
  // Asking for zero bytes is a success with an empty value, not an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto key = random_secret(32);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  // An all-zero key of the right size would pass the size check above, so the content is looked at
  // too.
  EXPECT_FALSE(constant_time_equal(*key, Bytes(32, 0)));
}

}  // namespace
}  // namespace corvane::crypto
