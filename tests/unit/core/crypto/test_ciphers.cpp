// AES-256-GCM against the AES-256 cases of the GCM specification's test vectors
// (McGrew and Viega, cases 13 to 16), ChaCha20-Poly1305 against RFC 8439 section 2.8.2,
// AES-256-CBC against NIST SP 800-38A F.2.5 and `openssl enc`; then one table of
// tampered inputs run across the three ciphers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/aead.hpp"
#include "core/crypto/aes_cbc.hpp"
#include "hex.hpp"

namespace corvane::crypto {
namespace {

using test::hex;
using test::to_hex;
using ::testing::HasSubstr;

// Each field after the name is hex text. The ciphertext, tag and plaintext are also compared as
// strings with to_hex output, so they must be lowercase and without spaces.
struct AeadVector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* plaintext;
  const char* aad;
  const char* ciphertext;
  const char* tag;
};

// Runs one vector through four functions: the forms with a separate tag and the forms with the tag
// joined on. The parameter types are taken from the GCM functions, so another cipher fits only if
// its signatures are the same. Default arguments are lost through function pointers, hence the AAD
// is passed even when empty.
void check_aead_vector(const AeadVector& v, decltype(&aes256_gcm_encrypt_parts) encrypt_parts,
                       decltype(&aes256_gcm_decrypt_parts) decrypt_parts,
                       decltype(&aes256_gcm_encrypt) encrypt,
                       decltype(&aes256_gcm_decrypt) decrypt) {
  // A failed ASSERT returns from this helper only, so a caller's loop goes on to the next vector;
  // the trace tells which one failed.
  SCOPED_TRACE(v.name);
  const Bytes key = hex(v.key), nonce = hex(v.nonce), plaintext = hex(v.plaintext),
              aad = hex(v.aad);
  auto parts = encrypt_parts(key, nonce, plaintext, aad);
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(to_hex(parts->ciphertext), v.ciphertext);
  EXPECT_EQ(to_hex(parts->tag), v.tag);

  auto sealed = encrypt(key, nonce, plaintext, aad);
  ASSERT_TRUE(sealed) << sealed.error();
  // The joined form is the ciphertext directly followed by the tag, with no nonce in front.
  EXPECT_EQ(to_hex(*sealed), std::string(v.ciphertext) + v.tag);

  // Decryption starts from the published text and not from the result above, so an error shared by
  // both directions cannot cancel itself out.
  auto opened = decrypt(key, nonce, hex(std::string(v.ciphertext) + v.tag), aad);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(to_hex(*opened), v.plaintext);
  auto opened_parts = decrypt_parts(key, nonce, hex(v.ciphertext), hex(v.tag), aad);
  ASSERT_TRUE(opened_parts) << opened_parts.error();
  EXPECT_EQ(to_hex(*opened_parts), v.plaintext);
}

constexpr const char* k_gcm_key =
    "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
constexpr const char* k_gcm_plaintext =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
constexpr const char* k_gcm_ciphertext =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";

TEST(Aes256Gcm, SpecificationTestCases) {
  // 120 hex digits are 60 bytes: three whole blocks and 12 bytes of a fourth. Both strings must
  // outlive the table below, which keeps pointers from c_str().
  const std::string plaintext_60 = std::string(k_gcm_plaintext).substr(0, 120);
  const std::string ciphertext_60 = std::string(k_gcm_ciphertext).substr(0, 120);
  const AeadVector vectors[] = {
      {"case 13: empty", "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"case 14: one zero block",
       "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "00000000000000000000000000000000", "",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"case 15: four blocks", k_gcm_key, "cafebabefacedbaddecaf888", k_gcm_plaintext, "",
       k_gcm_ciphertext, "b094dac5d93471bdec1a502270e3cc6c"},
      {"case 16: partial block with AAD", k_gcm_key, "cafebabefacedbaddecaf888",
       plaintext_60.c_str(), "feedfacedeadbeeffeedfacedeadbeefabaddad2", ciphertext_60.c_str(),
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& v : vectors) {
    check_aead_vector(v, aes256_gcm_encrypt_parts, aes256_gcm_decrypt_parts, aes256_gcm_encrypt,
                      aes256_gcm_decrypt);
  }
}

// The position inside a block and the running tag have to carry over from one update to the next,
// whatever the piece sizes are.
TEST(Aes256Gcm, SealingInPiecesGivesTheCiphertextAndTagOfTheWhole) {
  const Bytes key = hex(k_gcm_key), nonce = hex("cafebabefacedbaddecaf888"),
              plaintext = hex(k_gcm_plaintext);
  // Pieces that split blocks anywhere, an empty one among them.
  for (const auto& sizes :
       {std::vector<std::size_t>{64}, {1, 15, 0, 16, 17, 15}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 1}}) {
    // Each split needs a new sealer, because finish ends the old one.
    auto sealer = Aes256GcmSealer::start(key, nonce);
    ASSERT_TRUE(sealer) << sealer.error();
    Bytes ciphertext(plaintext.size());
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
      // Every update writes as many bytes as it reads, at the same offset, so the output needs no
      // extra room for a partial block.
      ASSERT_TRUE(sealer->update(ByteView(plaintext).subspan(at, size),
                                 MutableByteView(ciphertext).subspan(at, size)));
      at += size;
    }
    // Guards the size lists themselves: each must add up to 64, as 1 + 15 + 0 + 16 + 17 + 15 does.
    // A short list would otherwise leave zeros at the end of the ciphertext.
    ASSERT_EQ(at, plaintext.size());
    auto tag = sealer->finish();
    ASSERT_TRUE(tag) << tag.error();
    EXPECT_EQ(to_hex(ciphertext), k_gcm_ciphertext);
    EXPECT_EQ(to_hex(*tag), "b094dac5d93471bdec1a502270e3cc6c");
    // A finished sealer must refuse more data and a second tag.
    EXPECT_FALSE(sealer->update(plaintext, ciphertext));
    EXPECT_FALSE(sealer->finish());
  }
  // Four bytes of nonce instead of twelve. The error is read without a check first, so start has
  // to fail here.
  EXPECT_THAT(Aes256GcmSealer::start(key, hex("cafebabe")).error(), HasSubstr("nonce must be 12"));
}

TEST(ChaCha20Poly1305, Rfc8439AeadExample) {
  // The helper parses hex, so the sentence is converted first. The vector points into this string,
  // which must stay alive until the check is done.
  const std::string plaintext = to_hex(as_bytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it."));
  const AeadVector v{
      "RFC 8439 2.8.2",
      "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
      "070000004041424344454647",
      plaintext.c_str(),
      "50515253c0c1c2c3c4c5c6c7",
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
      "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594"
      "5585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116",
      "1ae10b594f09e26a7e902ecbd0600691",
  };
  check_aead_vector(v, chacha20_poly1305_encrypt_parts, chacha20_poly1305_decrypt_parts,
                    chacha20_poly1305_encrypt, chacha20_poly1305_decrypt);
}

constexpr const char* k_cbc_key =
    "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
constexpr const char* k_cbc_iv = "000102030405060708090a0b0c0d0e0f";
constexpr const char* k_cbc_nist_plaintext =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
constexpr const char* k_cbc_nist_ciphertext =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

// Padding is added even when the input already ends on a block boundary: 64 bytes become 80, 19
// become 32, and empty input becomes one block of 16. The IV is not part of the output and has to
// be given again to decrypt.
TEST(Aes256Cbc, NistAndOpensslEncVectors) {
  struct Case {
    const char* name;
    std::string plaintext;
    std::string ciphertext;  // from `openssl enc -aes-256-cbc -K key -iv iv`
  };
  const Case cases[] = {
      // The four NIST blocks, then one block of padding.
      {"SP 800-38A F.2.5", k_cbc_nist_plaintext,
       std::string(k_cbc_nist_ciphertext) + "3f461796d6b0d6b2e0c2a72b4d80e644"},
      {"19 bytes", to_hex(as_bytes("The quick brown fox")),
       "993f48c817946d0ccba1d7c53813cf84fe029704f5ed08bb03adede059617235"},
      {"empty", "", "7e9248e5d829ca7593f0c549db2f5b8c"},
  };
  const Bytes key = hex(k_cbc_key), iv = hex(k_cbc_iv);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sealed = aes256_cbc_encrypt(key, iv, hex(c.plaintext));
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(to_hex(*sealed), c.ciphertext);
    auto opened = aes256_cbc_decrypt(key, iv, hex(c.ciphertext));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(to_hex(*opened), c.plaintext);
  }
}

// --- Tampered inputs, across the ciphers ---

struct Cipher {
  // Must be the name the cipher's own error messages use, because the tamper test looks for it in
  // them.
  const char* name;
  // Selects which of the two expected errors of a TamperCase applies.
  bool authenticated;
  std::size_t nonce_size;
  // Arguments are key, nonce or IV, input and AAD, in that order. All four are views, so swapped
  // arguments would still compile.
  std::function<Result<Bytes>(ByteView, ByteView, ByteView, ByteView)> seal;
  std::function<Result<SecureBytes>(ByteView, ByteView, ByteView, ByteView)> open;
};

// CBC has no AAD; its lambdas take the fourth argument only to fit the common signature, and drop
// it.
const Cipher k_ciphers[] = {
    {"AES-256-GCM", true, 12, aes256_gcm_encrypt, aes256_gcm_decrypt},
    {"ChaCha20-Poly1305", true, 12, chacha20_poly1305_encrypt, chacha20_poly1305_decrypt},
    {"AES-256-CBC", false, 16,
     [](ByteView k, ByteView iv, ByteView p, ByteView) { return aes256_cbc_encrypt(k, iv, p); },
     [](ByteView k, ByteView iv, ByteView c, ByteView) { return aes256_cbc_decrypt(k, iv, c); }},
};

// Built anew for each pair of cipher and case, so an attempt may change any field without
// affecting the next. The test fills in the nonce, whose size depends on the cipher, and the
// sealed bytes: 19 + 16 = 35 for the AEADs, 32 for CBC.
struct Sample {
  Bytes key = hex(k_cbc_key);
  Bytes nonce;
  Bytes aad = hex("feedfacedeadbeef");
  Bytes plaintext = Bytes(19, 'p');  // CBC pads it with 13 bytes of 0x0d
  Bytes sealed;
};

using Attempt = std::function<Result<SecureBytes>(const Cipher&, Sample&)>;

// Takes every input from the sample, so an attempt only has to alter a field and call this.
Result<SecureBytes> open_sample(const Cipher& cipher, const Sample& s) {
  return cipher.open(s.key, s.nonce, s.sealed, s.aad);
}

// The attempt changes the sample and returns a result that must be an error. The expected text is
// matched as a part of the message, except for k_open_failed, which must be the whole message.
struct TamperCase {
  const char* name;
  Attempt attempt;
  const char* aead_error;  // nullptr: does not apply
  const char* cbc_error;
};

// Has to stay above the table: objects in one source file are initialised in order, and the table
// keeps this string's c_str().
const std::string k_open_failed(k_aead_open_failed);

const TamperCase k_tamper_cases[] = {
    {"flipped tag byte",
     [](const Cipher& c, Sample& s) {
       // For the AEADs the last byte belongs to the tag. In CBC it would garble the whole final
       // block, and whether that ends in valid padding is chance.
       s.sealed.back() ^= 0x01;
       return open_sample(c, s);
     },
     k_open_failed.c_str(), nullptr},
    // In CBC the first block's last byte turns the padding byte 0x0d into 0x0c.
    {"flipped ciphertext byte",
     [](const Cipher& c, Sample& s) {
       // CBC decryption XORs this byte into the last byte of the second block. The result 0x0c
       // asks for twelve bytes of 0x0c, but the eleven before it are still 0x0d. For the AEADs
       // index 15 lies inside the 19 ciphertext bytes.
       s.sealed[15] ^= 0x01;
       return open_sample(c, s);
     },
     k_open_failed.c_str(), "padding is invalid"},
    {"wrong AAD",
     [](const Cipher& c, Sample& s) {
       // CBC ignores the AAD, so this sample would still open there.
       s.aad.push_back(0);
       return open_sample(c, s);
     },
     k_open_failed.c_str(), nullptr},
    {"no AAD where there was one",
     [](const Cipher& c, Sample& s) {
       s.aad.clear();
       return open_sample(c, s);
     },
     k_open_failed.c_str(), nullptr},
    {"other key of the right size",
     [](const Cipher& c, Sample& s) {
       // Without a tag, a wrong CBC key shows only if the garbled last block happens to have bad
       // padding, so no error is certain.
       s.key[0] ^= 0x80;
       return open_sample(c, s);
     },
     k_open_failed.c_str(), nullptr},
    {"other nonce",
     [](const Cipher& c, Sample& s) {
       // In CBC the IV affects only the first plaintext block. The padding sits in the second, so
       // decryption would succeed with one changed byte.
       s.nonce[0] ^= 0x80;
       return open_sample(c, s);
     },
     k_open_failed.c_str(), nullptr},
    {"31-byte key on decrypt",
     [](const Cipher& c, Sample& s) {
       s.key.pop_back();
       return open_sample(c, s);
     },
     "key must be 32 bytes, not 31", "key must be 32 bytes, not 31"},
    {"33-byte key on encrypt",
     [](const Cipher& c, Sample& s) -> Result<SecureBytes> {
       s.key.push_back(0);
       // Sealing returns Bytes while an attempt returns SecureBytes, so the error is passed on by
       // hand. The last return is reached only if the oversized key was accepted, and then the
       // test fails.
       auto r = c.seal(s.key, s.nonce, s.plaintext, s.aad);
       if (!r) return Err(r.error());
       return SecureBytes(*r);
     },
     "key must be 32 bytes, not 33", "key must be 32 bytes, not 33"},
    {"short nonce or IV",
     [](const Cipher& c, Sample& s) {
       s.nonce.pop_back();
       return open_sample(c, s);
     },
     "nonce must be 12 bytes, not 11", "IV must be 16 bytes, not 15"},
    {"input shorter than a tag or block",
     [](const Cipher& c, Sample& s) {
       // One byte less than a tag, and also less than a block.
       s.sealed.resize(15);
       return open_sample(c, s);
     },
     k_open_failed.c_str(), "multiple of 16 bytes, not 15"},
    {"empty input",
     [](const Cipher& c, Sample& s) {
       // Zero is a multiple of 16, so CBC must refuse empty input separately from the remainder
       // check.
       s.sealed.clear();
       return open_sample(c, s);
     },
     k_open_failed.c_str(), "multiple of 16 bytes, not 0"},
    {"truncated by one byte",
     [](const Cipher& c, Sample& s) {
       // An AEAD now takes the wrong 16 bytes as the tag, shifted by one, and fails as for any
       // other tampering.
       s.sealed.pop_back();
       return open_sample(c, s);
     },
     k_open_failed.c_str(), "multiple of 16 bytes, not 31"},
    // The last NIST plaintext block ends in 0x10, which as padding needs 16 such bytes.
    {"bad padding",
     [](const Cipher& c, Sample& s) {
       // The sample's key is already the NIST key, so with the NIST IV these blocks decrypt to the
       // NIST plaintext, which carries no padding.
       s.sealed = hex(k_cbc_nist_ciphertext);
       s.nonce = hex(k_cbc_iv);
       return open_sample(c, s);
     },
     nullptr, "padding is invalid"},
};

TEST(CipherTamper, EveryCaseFailsWithItsError) {
  for (const auto& cipher : k_ciphers) {
    for (const auto& tamper : k_tamper_cases) {
      const char* want = cipher.authenticated ? tamper.aead_error : tamper.cbc_error;
      // Skips the pairs where the change is not an error, or not a certain one, for this kind of
      // cipher.
      if (want == nullptr) continue;
      SCOPED_TRACE(std::string(cipher.name) + ": " + tamper.name);
      Sample s;
      s.nonce = Bytes(cipher.nonce_size, 0x42);
      auto sealed = cipher.seal(s.key, s.nonce, s.plaintext, s.aad);
      ASSERT_TRUE(sealed) << sealed.error();
      s.sealed = *sealed;
      // Shows that a later failure comes from the tampering and not from a sample that was bad to
      // begin with.
      ASSERT_TRUE(open_sample(cipher, s)) << "the untouched sample must open";

      auto result = tamper.attempt(cipher, s);
      ASSERT_FALSE(result) << "tampered input was accepted";
      // This compares contents, since one side is a std::string. A failed open must give exactly
      // the shared message, whichever input was altered; size errors and padding errors must also
      // name the cipher.
      if (want == k_open_failed) {
        EXPECT_EQ(result.error(), k_open_failed);
      } else {
        EXPECT_THAT(result.error(), HasSubstr(want));
        EXPECT_THAT(result.error(), HasSubstr(cipher.name));
      }
    }
  }
}

TEST(CipherTamper, WrongTagSizeInTheSeparateForm) {
  // Key and nonce have valid sizes, so only the 15-byte tag can cause the size error. The joined
  // form cannot show this case, as it has no separate tag length.
  const Bytes key(32, 1), nonce(12, 2), ciphertext(5, 3), tag(15, 4);
  auto gcm = aes256_gcm_decrypt_parts(key, nonce, ciphertext, tag);
  ASSERT_FALSE(gcm);
  EXPECT_EQ(gcm.error(), "AES-256-GCM tag must be 16 bytes, not 15");
  auto chacha = chacha20_poly1305_decrypt_parts(key, nonce, ciphertext, tag);
  ASSERT_FALSE(chacha);
  EXPECT_EQ(chacha.error(), "ChaCha20-Poly1305 tag must be 16 bytes, not 15");
}

}  // namespace
}  // namespace corvane::crypto
