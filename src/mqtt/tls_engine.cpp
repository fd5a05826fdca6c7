/*
 * Runs a TLS client session over two memory buffers, so the caller moves the bytes itself.
 * Received bytes enter through feed(), and handshake() and read() then work through them, while
 * write() and close() put records on the output for take_output(). The handshake and reading can
 * leave messages there too, even when they fail, so the output has to be drained after them or the
 * peer waits for bytes that never leave. Failures of a running session go through set_error().
 */
#include "mqtt/tls_engine.hpp"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <fmt/format.h>

namespace corvane::mqtt::detail {

namespace {

// The alerts by which a server refuses the certificate a client presented.
bool is_certificate_alert(int alert) {
  switch (alert) {
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_ACCESS_DENIED:
    case SSL_AD_CERTIFICATE_REQUIRED: return true;
    default: return false;
  }
}

// Takes the oldest queued error as text, or the fallback when the queue is empty. The alert is
// written only when the peer sent one, so the caller sets it to 0 first. Reason 1048, for example,
// lies past the offset of 1000 and yields alert 48, unknown_ca.
std::string last_openssl_error(std::string_view fallback, int* alert = nullptr) {
  unsigned long code = ERR_get_error();
  // OpenSSL reports an alert the peer sent as a reason past SSL_AD_REASON_OFFSET.
  if (alert != nullptr && code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL &&
      ERR_GET_REASON(code) > SSL_AD_REASON_OFFSET) {
    *alert = ERR_GET_REASON(code) - SSL_AD_REASON_OFFSET;
  }
  std::string text;
  // Keep the first (innermost) error; drop the rest of the queue with it.
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  // SSL_get_error() also looks at this thread's queue, so a leftover entry could make a later call
  // look failed.
  ERR_clear_error();
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

Result<std::unique_ptr<TlsEngine>> TlsEngine::create(SSL_CTX* context, const std::string& host,
                                                     bool host_is_address, bool verify_name) {
  std::unique_ptr<TlsEngine> engine(new TlsEngine);
  engine->ssl_ = SSL_new(context);
  if (engine->ssl_ == nullptr) return Err(last_openssl_error("cannot create a TLS session"));
  engine->input_ = BIO_new(BIO_s_mem());
  engine->output_ = BIO_new(BIO_s_mem());
  if (engine->input_ == nullptr || engine->output_ == nullptr) {
    // The session does not own the buffers yet, so they are freed here; BIO_free() accepts null.
    BIO_free(engine->input_);
    BIO_free(engine->output_);
    engine->input_ = engine->output_ = nullptr;
    return Err(last_openssl_error("cannot create TLS buffers"));
  }
  // An empty input buffer means "wait for more", not end of file.
  BIO_set_mem_eof_return(engine->input_, -1);
  SSL_set_bio(engine->ssl_, engine->input_, engine->output_);
  SSL_set_connect_state(engine->ssl_);
  if (!host_is_address) SSL_set_tlsext_host_name(engine->ssl_, host.c_str());  // SNI for names
  if (verify_name) {
    X509_VERIFY_PARAM* param = SSL_get0_param(engine->ssl_);
    int set = host_is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (set != 1) return Err(std::string("cannot set the expected server name"));
  }
  return engine;
}

TlsEngine::~TlsEngine() {
  if (ssl_ != nullptr) SSL_free(ssl_);  // frees both buffers
}

void TlsEngine::set_error(int ssl_result, int ssl_error) {
  // Reset first, so that this failure does not keep the classification of an earlier one.
  refusal_ = TlsRefusal::other;
  alert_ = 0;
  if (ssl_error == SSL_ERROR_SSL) {
    // A failed verification is reported with its own reason, such as an expired certificate,
    // instead of the general library error.
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      error_ = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
      refusal_ = TlsRefusal::server_certificate_unverified;
      return;
    }
  }
  int alert = 0;
  error_ = last_openssl_error(fmt::format("TLS failure ({}, {})", ssl_result, ssl_error), &alert);
  // With TLS 1.3 a server can refuse our certificate after handshake() has returned done, so this
  // alert may first show up in read().
  if (is_certificate_alert(alert)) {
    refusal_ = TlsRefusal::client_certificate_refused;
    alert_ = static_cast<std::uint8_t>(alert);
  }
}

TlsEngine::Step TlsEngine::handshake() {
  ERR_clear_error();
  int r = SSL_do_handshake(ssl_);
  if (r == 1) return Step::done;
  int e = SSL_get_error(ssl_, r);
  if (e == SSL_ERROR_WANT_READ) return Step::want_input;
  set_error(r, e);
  return Step::failed;
}

void TlsEngine::feed(std::span<const std::uint8_t> received) {
  if (!received.empty()) BIO_write(input_, received.data(), static_cast<int>(received.size()));
}

TlsEngine::ReadState TlsEngine::read(std::vector<std::uint8_t>& plain, std::size_t& end) {
  constexpr std::size_t record = 16 * 1024;  // the largest TLS record
  for (;;) {
    // Needs end <= plain.size(), since the subtraction is unsigned. Room for a whole record is
    // kept: with size 16384 and end 1000, the 15384 bytes left are too few and the buffer doubles
    // to 32768. Bytes from end on are spare room, not plaintext.
    if (plain.size() - end < record) plain.resize(std::max(plain.size() * 2, end + record));
    std::size_t got = 0;
    ERR_clear_error();
    int r = SSL_read_ex(ssl_, plain.data() + end, plain.size() - end, &got);
    if (r == 1) {
      end += got;
      continue;
    }
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ) return ReadState::more_input;
    if (e == SSL_ERROR_ZERO_RETURN) return ReadState::closed;
    set_error(r, e);
    return ReadState::failed;
  }
}

bool TlsEngine::write(std::span<const char> plain) {
  if (plain.empty()) return true;
  std::size_t written = 0;
  // Memory buffers take everything at once.
  ERR_clear_error();
  int r = SSL_write_ex(ssl_, plain.data(), plain.size(), &written);
  if (r == 1 && written == plain.size()) return true;
  set_error(r, SSL_get_error(ssl_, r));
  return false;
}

void TlsEngine::close() {
  ERR_clear_error();
  // One call writes our close_notify; the broker's answer is not waited for.
  (void)SSL_shutdown(ssl_);
  ERR_clear_error();
}

bool TlsEngine::has_output() const { return BIO_ctrl_pending(output_) > 0; }

void TlsEngine::take_output(std::string& out) {
  char* data = nullptr;
  // The pointer leads into the buffer itself, so the bytes are copied out before the reset.
  long n = BIO_get_mem_data(output_, &data);
  if (n <= 0) return;
  out.append(data, static_cast<std::size_t>(n));
  (void)BIO_reset(output_);
}

}  // namespace corvane::mqtt::detail
