#pragma once
// MdnsBrowser: a small DNS-SD browser over multicast DNS (RFC 6762/6763), IPv4 only.
// It asks for the PTR records of one service type, follows each instance to its SRV,
// TXT and address records, and hands out every instance once it is resolved. It is
// driven by the thread that waits on it: `next_event` receives, decodes and re-asks
// (at 0, 1, 2, 4, 8 s after the browse starts) while it waits. `shutdown` from any
// thread ends the waiting and closes the channel.
//
// Every query first passes the dial guard (core/dial_guard.hpp): in a test run the
// multicast group is refused unless the test declared it for the namespace it made.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "core/result.hpp"

namespace corvane::supervise {

struct ResolvedService {
  std::string instance;  // "<name>._corvane._tcp.local."
  std::string host;      // the SRV target, as sent (trailing dot included)
  std::uint16_t port = 0;
  std::vector<boost::asio::ip::address_v4> addresses;  // in the order they came
  // TXT properties: key -> value (none for a key sent without "=").
  std::map<std::string, std::optional<std::string>> properties;
};

struct BrowserEvent {
  enum class Kind { timeout, closed, resolved };
  Kind kind = Kind::timeout;
  ResolvedService service;
};

struct MdnsBrowserOptions {
  boost::asio::ip::address_v4 group = boost::asio::ip::make_address_v4("224.0.0.251");
  std::uint16_t port = 5353;
};

class MdnsBrowser {
 public:
  // Opens the multicast socket. Errors: the socket's failure text.
  static Result<std::shared_ptr<MdnsBrowser>> create(MdnsBrowserOptions options = {});
  ~MdnsBrowser();
  MdnsBrowser(const MdnsBrowser&) = delete;
  MdnsBrowser& operator=(const MdnsBrowser&) = delete;

  // Starts asking for `service_type` (e.g. "_corvane._tcp.local."). Errors: a refused
  // or failed first query.
  Status browse(const std::string& service_type);
  void stop_browse(const std::string& service_type);
  // The next resolved instance, or timeout after `limit`, or closed after shutdown.
  // One waiting thread at a time.
  BrowserEvent next_event(std::chrono::milliseconds limit);
  // Closes the channel; a waiting next_event returns closed. Any thread, idempotent.
  void shutdown();

 private:
  struct State;
  explicit MdnsBrowser(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Decoding of one mDNS message, for the browser and its tests: the resource records
// of all sections. Malformed input (bounds, pointer loops, over-long names) gives none.
struct DnsRecord {
  std::string name;  // dotted, lower-case as sent, with the trailing dot
  std::uint16_t type = 0;
  std::vector<std::uint8_t> data;  // the record's data, names expanded (see below)
  std::string target;              // PTR/SRV: the name the record points to
  std::uint16_t port = 0;          // SRV
};
std::optional<std::vector<DnsRecord>> decode_dns_records(const std::vector<std::uint8_t>& message);
std::vector<std::uint8_t> encode_dns_query(
    const std::vector<std::pair<std::string, std::uint16_t>>& questions);

inline constexpr std::uint16_t k_dns_a = 1;
inline constexpr std::uint16_t k_dns_ptr = 12;
inline constexpr std::uint16_t k_dns_txt = 16;
inline constexpr std::uint16_t k_dns_aaaa = 28;
inline constexpr std::uint16_t k_dns_srv = 33;

}  // namespace corvane::supervise
