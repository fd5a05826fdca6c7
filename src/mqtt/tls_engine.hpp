#pragma once
// TlsEngine: the TLS client side of one connection, with no I/O of its own. The
// connection feeds it the bytes it read from the socket and takes from it the bytes to
// write, so one socket read can be decrypted into many records at once and one socket
// write carries every packet queued meanwhile. Not thread-safe: one strand uses it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "core/result.hpp"
#include "mqtt/error.hpp"

namespace corvane::mqtt::detail {

class TlsEngine {
 public:
  // `host` is an IP address text or a DNS name; with `verify_name`, the broker's
  // certificate must name it (IP SAN or DNS name) besides chaining to the context's
  // trust store. A DNS name is also sent as SNI.
  static Result<std::unique_ptr<TlsEngine>> create(SSL_CTX* context, const std::string& host,
                                                   bool host_is_address, bool verify_name);
  ~TlsEngine();
  TlsEngine(const TlsEngine&) = delete;
  TlsEngine& operator=(const TlsEngine&) = delete;

  enum class Step { done, want_input, failed };
  // Runs the handshake as far as the input fed so far allows; its messages go to the
  // output. On failed, error_text() says why (the verification error when there is one).
  Step handshake();

  // Bytes read from the socket.
  void feed(std::span<const std::uint8_t> received);

  enum class ReadState { more_input, closed, failed };
  // Decrypts every whole record fed so far, appending the plaintext to `plain` from
  // `end` on (growing it as needed) and advancing `end`. `closed`: the broker sent its
  // close_notify. Messages the protocol itself answers (key updates) go to the output.
  ReadState read(std::vector<std::uint8_t>& plain, std::size_t& end);

  // Encrypts `plain` into records on the output. False (with error_text()) on failure.
  bool write(std::span<const char> plain);

  // Puts our close_notify on the output; the connection ends after it is written.
  void close();

  // Bytes waiting to be written to the socket.
  bool has_output() const;
  // Appends them to `out` and forgets them.
  void take_output(std::string& out);

  const std::string& error_text() const { return error_; }
  // What the last failure says about the handshake: our verification of the broker's
  // certificate failed, or the broker sent a certificate alert (which one: `alert()`).
  TlsRefusal refusal() const { return refusal_; }
  std::uint8_t alert() const { return alert_; }

 private:
  TlsEngine() = default;
  void set_error(int ssl_result, int ssl_error);

  SSL* ssl_ = nullptr;
  BIO* input_ = nullptr;   // owned by ssl_
  BIO* output_ = nullptr;  // owned by ssl_
  std::string error_;
  TlsRefusal refusal_ = TlsRefusal::other;
  std::uint8_t alert_ = 0;
};

}  // namespace corvane::mqtt::detail
