/*
 * Turns PEM text into DER certificates and a private key, and builds a TLS client context from
 * them. parse_tls_material comes first: it splits the PEM blocks, picks the key and wipes the key
 * bytes it does not keep. make_tls_context then loads the CAs into the context's store, installs
 * the client chain and key, and requires the peer to be verified. Failures come back as error
 * texts, mostly taken from OpenSSL's per-thread error queue, which is therefore cleared at several
 * points so that an old entry is not reported for a new failure.
 */
#include "mqtt/tls.hpp"

#include <string>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvane::mqtt {

namespace {

// Reads the newest error and empties the queue, so a second call for the same failure would give
// "unknown error".
std::string openssl_error_text() {
  auto code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// OpenSSL parses a certificate's extensions on its first use and keeps them in the
// certificate, checking whether that was done without a lock every handshake can see. The
// context's certificates are shared by all its handshakes, on any thread: parsed here,
// before any handshake begins, they are only ever read. The answer (whether the extensions
// are sound) is left to the verification that uses them.
void parse_extensions_now(X509* cert) {
  // The mark lets errors raised by this parse be dropped while entries queued earlier stay.
  ERR_set_mark();
  (void)X509_check_purpose(cert, -1, 0);
  ERR_pop_to_mark();
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct PemBlock {
  std::string name;
  Der der;
};

// Every PEM block of `text` in order; an error text when a block is damaged.
Result<std::vector<PemBlock>> read_pem_blocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  // The BIO reads text in place without copying it, so text must stay alive until the loop ends.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return Err(openssl_error_text());
  ERR_clear_error();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // Running out of blocks is also reported as a failure, told apart by the "no start line"
    // reason. Text without any PEM block therefore gives an empty list, not an error.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      auto err = ERR_peek_last_error();
      if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
        ERR_clear_error();  // no further block
        break;
      }
      return Err(openssl_error_text());
    }
    PemBlock block{name, Der(data, data + len)};
    // The buffer may hold a private key, so it is wiped before OpenSSL's allocator gets it back.
    OPENSSL_cleanse(data, static_cast<std::size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

void wipe(Der& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipe_blocks(std::vector<PemBlock>& blocks) {
  for (auto& b : blocks) wipe(b.der);
}

// Blocks of other kinds are skipped, so the result can be empty without being an error.
Result<std::vector<Der>> certificates_of(std::string_view pem) {
  auto blocks = read_pem_blocks(pem);
  if (!blocks) return Err(std::move(blocks).error());
  std::vector<Der> certs;
  for (auto& b : *blocks) {
    if (b.name == "CERTIFICATE") certs.push_back(std::move(b.der));
  }
  return certs;
}

// A key block must also parse as that kind of key, so a damaged block is reported
// here and not later by the TLS layer.
Result<bool> key_parses(const Der& der, bool pkcs8) {
  // The d2i functions advance the pointer they are given, so they get a copy and der stays as it
  // is.
  const unsigned char* p = der.data();
  EVP_PKEY* key = nullptr;
  if (pkcs8) {
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    if (info) {
      key = EVP_PKCS82PKEY(info);
      PKCS8_PRIV_KEY_INFO_free(info);
    }
  } else {
    key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
  }
  if (!key) return Err(openssl_error_text());
  EVP_PKEY_free(key);
  return true;
}

}  // namespace

MqttTlsMaterial::~MqttTlsMaterial() { wipe(private_key); }

Result<MqttTlsMaterial> parse_tls_material(std::string_view ca_pem,
                                           std::string_view client_cert_pem,
                                           std::string_view private_key_pem) {
  MqttTlsMaterial material;
  auto ca = certificates_of(ca_pem);
  if (!ca) return Err(fmt::format("Failed parsing CA PEM: {}", ca.error()));
  material.ca_certificates = std::move(*ca);
  auto chain = certificates_of(client_cert_pem);
  if (!chain) return Err(fmt::format("Failed parsing client cert PEM: {}", chain.error()));
  material.client_chain = std::move(*chain);

  auto blocks = read_pem_blocks(private_key_pem);
  if (!blocks) return Err(fmt::format("PKCS8 parse failed: {}", blocks.error()));
  // The first "PRIVATE KEY" block decides, and a damaged one is an error rather than a reason to
  // try the next. An "RSA PRIVATE KEY" block is considered only when this loop finds no key, even
  // if it stands earlier in the text.
  for (auto& b : *blocks) {
    if (b.name != "PRIVATE KEY") continue;
    if (auto ok = key_parses(b.der, true); !ok) {
      wipe_blocks(*blocks);
      return Err(fmt::format("PKCS8 parse failed: {}", ok.error()));
    }
    // The key now belongs to material, whose destructor wipes it.
    material.private_key = std::move(b.der);
    break;
  }
  if (material.private_key.empty()) {
    for (auto& b : *blocks) {
      if (b.name != "RSA PRIVATE KEY") continue;
      if (auto ok = key_parses(b.der, false); !ok) {
        wipe_blocks(*blocks);
        return Err(fmt::format("RSA parse failed: {}", ok.error()));
      }
      material.private_key = std::move(b.der);
      break;
    }
  }
  // Runs before the missing key is reported, so the blocks are wiped on that path too.
  wipe_blocks(*blocks);
  if (material.private_key.empty()) return Err(std::string("No private key found"));
  return material;
}

Result<std::shared_ptr<boost::asio::ssl::context>> make_tls_context(
    const MqttTlsMaterial& material) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  ERR_clear_error();

  // Only the given CAs are trusted; the system store is never loaded.
  X509_STORE* store = SSL_CTX_get_cert_store(native);
  for (const auto& der : material.ca_certificates) {
    const unsigned char* p = der.data();
    // The store takes its own reference to an added certificate, so this one can be released at
    // the end of each round.
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (cert) parse_extensions_now(cert.get());
    if (!cert || X509_STORE_add_cert(store, cert.get()) != 1) {
      return Err(fmt::format("Failed to add CA cert: {}", openssl_error_text()));
    }
  }

  // parse_tls_material accepts an empty client chain, so its absence is caught here.
  if (material.client_chain.empty() || material.private_key.empty()) {
    return Err(
        std::string("Client certificate or key not loaded - mTLS authentication requires both"));
  }
  auto set_failed = [] {
    return Err(fmt::format("Failed to set client certificate: {}", openssl_error_text()));
  };
  for (std::size_t i = 0; i < material.client_chain.size(); ++i) {
    const auto& der = material.client_chain[i];
    const unsigned char* p = der.data();
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return set_failed();
    parse_extensions_now(cert.get());
    // The first certificate is the client's own and the others are sent along as its chain, so
    // their order in the PEM text matters.
    if (i == 0) {
      if (SSL_CTX_use_certificate(native, cert.get()) != 1) return set_failed();
    } else if (SSL_CTX_add1_chain_cert(native, cert.get()) != 1) {
      return set_failed();
    }
  }
  const unsigned char* p = material.private_key.data();
  // Detects the encoding itself, so it takes both the PKCS#8 and the RSA form that
  // parse_tls_material may have stored.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(material.private_key.size())));
  // The last check compares the key with the certificate installed above, so a mismatched pair
  // fails here and not in a handshake.
  if (!key || SSL_CTX_use_PrivateKey(native, key.get()) != 1 ||
      SSL_CTX_check_private_key(native) != 1) {
    return set_failed();
  }
  // With this mode, a server certificate that does not verify against the store ends the
  // handshake.
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

}  // namespace corvane::mqtt
