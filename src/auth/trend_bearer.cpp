// The bearer of a unit's trend server: the unit's session token when one can be had,
// else the development token the target already carries. Agent problems never fail it.
#include <charconv>
#include <cstdio>

#include "auth/auth_client.hpp"

namespace corvane::auth {

namespace {

void print_err(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The signed wait after "Retry in " (60 when unreadable), bounded to an hour so a unit
// cannot switch the bearer off for good; a negative wait lies in the past.
std::int64_t cooldown_seconds(std::string_view message) {
  constexpr std::string_view marker = "Retry in ";
  auto at = message.find(marker);
  if (at == std::string_view::npos) return 60;
  auto piece = message.substr(at + marker.size());
  // Text from a second marker on is cut off, so "Retry in 45 seconds" and "Retry in 45 Retry in 9"
  // both leave 45 as the first word.
  piece = piece.substr(0, piece.find(marker));
  auto begin = piece.find_first_not_of(" \t\r\n\v\f");
  if (begin == std::string_view::npos) return 60;
  auto end = piece.find_first_of(" \t\r\n\v\f", begin);
  auto word = piece.substr(begin, end == std::string_view::npos ? piece.npos : end - begin);
  // from_chars takes a minus sign but no plus, so "+45" would fail to parse with the sign left on.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be a number: "45s" stops at the s and gives 60. An overflowing number
  // still consumes all its digits, so it passes this test and is handled by the next line.
  if (ptr != word.data() + word.size() || word.empty()) return 60;
  if (ec == std::errc::result_out_of_range) return word.front() == '-' ? -1 : 3600;
  if (ec != std::errc()) return 60;
  return std::min<std::int64_t>(value, static_cast<std::int64_t>(k_max_unit_wait_seconds));
}

}  // namespace

asio::awaitable<TrendTarget> AuthClient::mint_trend_bearer(const std::string& address,
                                                           TrendTarget target) {
  if (target.base_url.find("127.0.0.1") != std::string::npos ||
      target.base_url.find("localhost") != std::string::npos)
    co_return target;
  // The trimmed address is the key for the cooldown, the session and the stored token, so spaces
  // around it cannot split one unit's state.
  auto ip = trim_white(address);
  if (!enabled()) {
    print_err("[TrendAuth] " + ip + ": CORVANE_AUTH disabled — using dev token");
    co_return target;
  }
  auto now = now_seconds();
  {
    // The lock covers only the lookup and is released before the co_await further down. A running
    // cooldown is tested before the cached session, so it holds back even a usable one.
    std::lock_guard lock(cooldowns_mutex_);
    auto it = bearer_cooldowns_.find(ip);
    if (it != bearer_cooldowns_.end() && it->second > now) co_return target;
  }
  auto attach = [&](const std::string& token) {
    {
      std::lock_guard lock(cooldowns_mutex_);
      bearer_cooldowns_.erase(ip);
    }
    target.token = token;
    std::printf("[TrendAuth] %s: attached Corvane-Auth bearer for %s\n", ip.c_str(),
                target.base_url.c_str());
    std::fflush(stdout);
    return target;
  };
  if (auto session = get_valid_session(ip)) co_return attach(session->session_token);
  // This address may use a session that is already there, but is not renewed here from a stored
  // token.
  if (ip == settings_.otg_device_ip) co_return target;
  auto stored = store().get(ip);
  if (!stored) {
    print_err("[TrendAuth] " + ip +
              ": no stored device token — sign in to this device's auth agent");
    co_return target;
  }
  auto renewed = co_await renew_device_session(ip, *stored);
  if (renewed) co_return attach(renewed->session_token);
  const auto& error = renewed.error();
  // No cooldown is set in this branch, so the next call is free to attempt a renewal again.
  if (error.code == "CREDENTIAL_CHANGED" || error.code == "DEVICE_EXPIRED" ||
      error.code == "UNAUTHORIZED") {
    print_err("[TrendAuth] " + ip + ": device token rejected (" + error.code +
              "); retained for explicit recovery");
    remove_session(ip);
  } else if (error.code == "RATE_LIMITED") {
    auto wait = cooldown_seconds(error.message);
    // The clock is read again because the renewal may have taken time. With a wait of 45 at 1000
    // the entry is 1045: calls up to 1044 return the target as it came, and one at 1045 tries
    // again.
    auto until = now_seconds() + wait;
    {
      std::lock_guard lock(cooldowns_mutex_);
      bearer_cooldowns_[ip] = until;
    }
    print_err("[TrendAuth] " + ip + ": rate limited. Retry in " + std::to_string(wait) +
              " seconds (cooldown until timestamp " + std::to_string(until) + ")");
  } else {
    print_err("[TrendAuth] " + ip + ": could not mint session bearer: " + error.message);
  }
  co_return target;
}

}  // namespace corvane::auth
