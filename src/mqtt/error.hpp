#pragma once
// What can end a connection of the MQTT client, and how callers sort it: the kinds
// of MQTT 3.1.1 connection failures, each with its readable text, the three classes
// the session loops act on, and the publishes an ended connection left unconfirmed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::mqtt {

enum class ConnectionErrorKind {
  network_timeout,     // nothing from the broker within the connect time-out or the keep-alive rule
  flush_timeout,       // a write did not complete in time
  tls,                 // handshake or certificate failure
  io,                  // socket failure, the broker closing the connection, a refused dial
  connection_refused,  // CONNACK with a non-zero return code
  not_connack,         // the broker answered CONNECT with another packet
  requests_done,       // every request handle is gone and the queue is drained
  closed,              // our own DISCONNECT went out and the connection ended with it
  state,               // a protocol-state error, see StateErrorKind
};

enum class StateErrorKind {
  none,
  unsolicited_ack,  // an acknowledgement for a packet id we did not send
  wrong_packet,     // a packet a broker must not send to a client
  deserialization,  // undecodable bytes or an incoming packet over the size limit
  invalid_state,
};

// The classes of the session loop: a transient error keeps the client (it reconnects
// by itself at the next poll), fatal and authentication errors make the session build a
// new one, and a close the client asked for itself ends it without an error.
enum class ErrorClass { fatal, authentication, transient, closed };

// Which side ended a connection before the broker's CONNACK, once the TCP connection
// stood, as far as the client can tell.
enum class TlsRefusal {
  none,                           // not such a failure
  client_certificate_refused,     // the broker answered our certificate with a TLS alert
  server_certificate_unverified,  // we could not verify the broker's certificate
  closed_during_handshake,        // the broker hung up during the handshake or before CONNACK
  other,                          // any other TLS failure of the handshake
};

// Who asked for a publish, as its caller names it (a device's id and name); the client
// only hands it back with a publish it could not get confirmed. Empty: nobody to tell.
struct PublishOrigin {
  std::string id;
  std::string name;
  bool empty() const { return id.empty(); }
};

// A QoS 2 publish whose flow the broker had not completed when the connection ended: it
// may or may not have been delivered, and on a clean session it cannot be sent again
// without the risk of delivering it twice.
struct UnconfirmedPublish {
  std::string topic;
  PublishOrigin origin;
};

struct ConnectionError {
  ConnectionErrorKind kind = ConnectionErrorKind::io;
  StateErrorKind state = StateErrorKind::none;
  std::optional<std::uint8_t> return_code;  // with connection_refused
  std::string text;                         // the client's own text of the error
  TlsRefusal tls_refusal = TlsRefusal::none;
  std::uint8_t tls_alert = 0;  // the broker's TLS alert, with client_certificate_refused
  // The QoS 2 publishes the connection this error ended left unconfirmed, in the order
  // they went out (QoS 1 ones go out again on the next connection).
  std::vector<UnconfirmedPublish> unconfirmed;

  static ConnectionError network_timeout();
  static ConnectionError flush_timeout();
  static ConnectionError tls(std::string_view detail);
  static ConnectionError io(std::string_view detail);
  static ConnectionError refused(std::uint8_t return_code);
  static ConnectionError not_connack(std::string_view packet_name);
  static ConnectionError requests_done();
  static ConnectionError closed_after_disconnect();
  static ConnectionError protocol(StateErrorKind kind, std::string_view detail);
};

// fatal: network time-out, TLS, I/O, refused with 1, 2, 3 (and unknown codes), so that a
// broker that refuses our protocol level or client id is retried with back-off like one
// that is unavailable; authentication: refused with 4 or 5; closed: the end after our
// DISCONNECT; transient: everything else.
ErrorClass error_class(const ConnectionError& error);
std::string_view error_class_name(ErrorClass c);

}  // namespace corvane::mqtt
