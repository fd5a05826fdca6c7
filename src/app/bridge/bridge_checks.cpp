/*
 * Decides whether a request to the bridge may be admitted, and takes request targets apart for
 * those decisions. The functions share no state: the caller passes in the address, the headers and
 * the port. parse_target supplies the decoded query in which request_token looks for a token, and
 * token_matches then compares that token with one such as make_token produces. Malformed input is
 * answered with false or nullopt; only a failing random source throws.
 */
#include "app/bridge/bridge_checks.hpp"

#include <array>
#include <cctype>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace corvane::app::bridge {

std::string make_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for the bridge token");
  }
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (unsigned char b : bytes) {
    // High half first: the byte 0xa7 gives 'a' (10) and then '7', so 32 bytes fill the 64 reserved
    // characters.
    token.push_back(k_hex[b >> 4]);
    token.push_back(k_hex[b & 0xf]);
  }
  // A plain fill of an array about to go out of scope could be optimised away; this call is not.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return token;
}

bool token_matches(std::string_view given, std::string_view expected) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  // An empty expected token matches nothing, not even an empty given one.
  if (given.size() != expected.size() || expected.empty()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

bool is_loopback(const boost::asio::ip::address& address) {
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  const auto v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_v4_mapped()) {
    return (boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint() >> 24) ==
           127;
  }
  return false;
}

// The colon as a character: GCC 12 takes the text form for a string overflow and says so.
bool is_own_host(std::string_view host, unsigned short port) {
  // The whole text must match, port included: for port 8080 "localhost:8080" passes, while
  // "localhost" and "[::1]:8080" do not.
  const std::string suffix = ':' + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool is_own_origin(std::optional<std::string_view> origin, unsigned short port) {
  // Only a missing header passes unchecked. A present one must match exactly, so the "null" that
  // browsers send for opaque origins is refused.
  if (!origin) return true;
  const std::string suffix = ':' + std::to_string(port);
  return *origin == "http://127.0.0.1" + suffix || *origin == "http://localhost" + suffix;
}

std::optional<std::string> request_token(std::string_view authorization,
                                         const std::map<std::string, std::string>& query) {
  constexpr std::string_view bearer = "Bearer ";
  // A bearer header settles the matter even when its token is empty or wrong; the query is not
  // tried after it.
  if (authorization.starts_with(bearer)) return std::string(authorization.substr(bearer.size()));
  if (const auto it = query.find("token"); it != query.end()) return it->second;
  return std::nullopt;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // Both digits must lie inside the text: "%41" decodes to "A", while "%4" fails the whole
      // text.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}
}  // namespace

std::optional<Target> parse_target(std::string_view target) {
  if (!target.starts_with("/")) return std::nullopt;
  Target result;
  const auto question = target.find('?');
  auto path = percent_decode(target.substr(0, question));
  if (!path) return std::nullopt;
  result.path = std::move(*path);
  if (question == std::string_view::npos) return result;
  std::string_view rest = target.substr(question + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    // Pairs are split before they are decoded, so an escaped "%26" or "%3D" stays part of its key
    // or value. For "/a?x=1&&y" the result is x with "1" and y with an empty value; the empty pair
    // is skipped.
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq));
    auto value =
        percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    // The first of several equal keys wins: "label=a&label=b" yields "a".
    result.query.try_emplace(std::move(*key), std::move(*value));
  }
  return result;
}

bool is_valid_label(std::string_view label) {
  if (label.empty() || label.size() > 128) return false;
  for (char c : label) {
    const bool ok =
        std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace corvane::app::bridge
