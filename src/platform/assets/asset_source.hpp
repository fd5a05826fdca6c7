#pragma once
// Page requests answered from the packed front end: both page transports (the web
// view's custom scheme and the loopback bridge) serve the same files this way.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::platform {

struct Asset {
  std::string key;  // the table key that answered, e.g. "/popup.html"
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // the policy, on HTML pages
};

// The content security policy of every page. `ipc_origin`, when given, is the origin
// at which the transport's IPC endpoint lives; it is added to connect-src.
std::string content_security_policy(std::string_view ipc_origin = {});

// Answers any request path (query and fragment ignored). A path the table lacks falls
// back to path + ".html", path + "/index.html" and finally "/index.html"; it never
// fails. Thread-safe.
Asset lookup_asset(std::string_view request_path, std::string_view ipc_origin = {});

}  // namespace corvane::platform
