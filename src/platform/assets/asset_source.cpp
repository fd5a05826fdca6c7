/*
 * Answers page requests from a table of Brotli-compressed files built into the executable.
 * lookup_asset cuts the request path down to a key, tries it and its fallbacks in turn, unpacks
 * the entry found and, for HTML, adds the security policy. No state is kept between calls, so each
 * request scans the table and decompresses afresh.
 */
#include "platform/assets/asset_source.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>

#include "core/logging.hpp"
#include "platform/assets/packed_asset.hpp"

namespace corvane::platform {
namespace {

// connect-src has to stay last, without a closing semicolon: content_security_policy appends the
// IPC origin to the end of this text.
constexpr std::string_view k_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as they are: such a path simply finds no asset.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the percent sign: "%20" becomes 2 * 16 + 0 = 32, a space, while a
    // trailing "%2" stays. Decoding is done once, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

const PackedAsset* find(std::string_view key) {
  const auto table = packed_assets();
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const PackedAsset& asset) { return asset.key == key; });
  return it == table.end() ? nullptr : &*it;
}

std::string unpacked(const PackedAsset& asset) {
  std::string out(asset.size, '\0');
  if (asset.size == 0) return out;
  // Goes in as the room available and comes out as the bytes written, so a short result is caught
  // too.
  size_t size = out.size();
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.size) {
    // The table is built into the executable: a broken entry is a build fault.
    throw std::logic_error("packed asset " + std::string(asset.key) + " does not decompress");
  }
  return out;
}

}  // namespace

std::string content_security_policy(std::string_view ipc_origin) {
  std::string policy(k_policy);
  if (!ipc_origin.empty()) {
    policy += ' ';
    policy += ipc_origin;
  }
  return policy;
}

Asset lookup_asset(std::string_view request_path, std::string_view ipc_origin) {
  // Cut before decoding, so an escaped "%3F" stays part of the path. "/popup/?x=1" becomes
  // "/popup/", then "/popup", then "popup"; "/" ends up empty and becomes index.html.
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decoded(raw);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const PackedAsset* asset = find("/" + path);
  if (!asset) {
    log::debug("assets", "asset /{} not found, trying /{}.html", path, path);
    asset = find("/" + path + ".html");
  }
  if (!asset) {
    log::debug("assets", "asset /{}.html not found, trying /{}/index.html", path, path);
    asset = find("/" + path + "/index.html");
  }
  if (!asset) {
    log::debug("assets", "asset /{}/index.html not found, serving /index.html", path);
    asset = find("/index.html");
  }
  if (!asset) throw std::logic_error("the packed front end has no /index.html");

  Asset answer{std::string(asset->key), unpacked(*asset), std::string(asset->content_type), {}};
  // An exact match: a type with a charset parameter would get no policy.
  if (answer.content_type == "text/html") {
    answer.headers.emplace_back("Content-Security-Policy", content_security_policy(ipc_origin));
  }
  return answer;
}

}  // namespace corvane::platform
