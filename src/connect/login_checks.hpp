#pragma once
// The two checks of a legacy unit's login against the unit's "ui/login" record, as the
// adding and editing commands use them: from the values a live session of the unit
// has cached, and over a short MQTT connection of its own. The sessions area owns the
// record and its cipher; login_validation.hpp builds both checks over them, and the
// connection area manages them by type at start-up (tests put their own in first).
// Without them every legacy login is refused: nothing is stored unproved.

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace corvane::connect {

inline constexpr std::string_view k_login_refused = "Connection error or invalid credentials";

enum class CachedLogin { accepted, refused, undecided };

struct LoginChecks {
  // The record and MAC text a live session of the unit at `ip` cached; undecided when
  // they do not settle it. Empty: always undecided.
  std::function<CachedLogin(const std::string& ip, const std::string& username,
                            const std::string& password)>
      cached;
  // The unit asked over a connection of its own; the error is the check's text
  // (normally "Connection error or invalid credentials"). Empty: always refused.
  std::function<boost::asio::awaitable<Status>(std::string ip, std::string username,
                                               std::string password)>
      live;
};

}  // namespace corvane::connect
