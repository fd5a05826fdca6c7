/*
 * Checks how a request path becomes a packed asset with a body, a content type and headers. The
 * tests go through lookup_asset, which settles on a key, and compare its answers with the table
 * from packed_assets. An unknown path is answered with index.html instead of an error, so a
 * missing script would go unnoticed at the lookup. The last test therefore searches the served
 * pages and scripts for the names they load and looks each one up in the table itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "platform/assets/asset_source.hpp"
#include "platform/assets/packed_asset.hpp"

namespace corvane::platform {
namespace {

// Gives the first header with exactly this name, case included. An absent header gives an empty
// string, so it cannot be told from one with an empty value.
std::string header(const Asset& asset, std::string_view name) {
  for (const auto& [key, value] : asset.headers) {
    if (key == name) return value;
  }
  return {};
}

TEST(AssetSource, LookupFollowsTheFallbacks) {
  struct Case {
    std::string request;
    std::string key;
  };
  // Query and fragment are dropped, and percent escapes are decoded: %70 is "p", so
  // "/%70opup.html" finds "/popup.html". A path without an extension is tried with ".html", with
  // or without a trailing slash.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/popup", "/popup.html"},
      {"/popup/", "/popup.html"},
      {"/popup.html?widgetId=w1&type=graph&theme=dark", "/popup.html"},
      {"/%70opup.html", "/popup.html"},
      {"/assets/missing-script.js", "/index.html"},
      {"/favicon.ico", "/favicon.ico"},
      {"/page-icon.svg#x", "/page-icon.svg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lookup_asset(c.request).key, c.key) << c.request;
  }
}

TEST(AssetSource, ServesUnpackedBodiesWithTypesAndThePolicyOnPages) {
  const Asset index = lookup_asset("/");
  EXPECT_EQ(index.content_type, "text/html");
  EXPECT_NE(index.body.find("<title>Corvane Korbethimal</title>"), std::string::npos);
  EXPECT_EQ(header(index, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'");
  EXPECT_NE(lookup_asset("/popup.html").body.find("<title>Ulvo Widget Popup</title>"),
            std::string::npos);

  const Asset icon = lookup_asset("/favicon.ico");
  EXPECT_TRUE(icon.body.empty());
  EXPECT_EQ(icon.content_type, "image/vnd.microsoft.icon");
  EXPECT_TRUE(icon.headers.empty());
  EXPECT_EQ(lookup_asset("/page-icon.svg").content_type, "image/svg+xml");

  EXPECT_EQ(header(lookup_asset("/", "ws://127.0.0.1:4000"), "Content-Security-Policy"),
            content_security_policy("ws://127.0.0.1:4000"));
  // The extra origin is added at the end of connect-src, the last directive, and 'self' stays in
  // front of it.
  EXPECT_TRUE(content_security_policy("ws://127.0.0.1:4000")
                  .ends_with("connect-src 'self' ws://127.0.0.1:4000"));
}

TEST(AssetSource, EveryPackedFileUnpacksToItsSize) {
  for (const PackedAsset& asset : packed_assets()) {
    const Asset served = lookup_asset(asset.key);
    EXPECT_EQ(served.key, asset.key);
    // The table's size is that of the unpacked body, so a body cut short while unpacking fails
    // here.
    EXPECT_EQ(served.body.size(), asset.size) << asset.key;
    if (asset.key.ends_with(".js")) {
      EXPECT_EQ(served.content_type, "text/javascript");
    }
    if (asset.key.ends_with(".woff2")) {
      EXPECT_EQ(served.content_type, "font/woff2");
    }
  }
}

// The pages load their scripts in chunks: every chunk or style sheet that a page or
// another chunk names must be in the table, or the page would be handed index.html.
TEST(AssetSource, EveryChunkThePagesNameIsPacked) {
  // Matches names such as "./a.js", "assets/a.js" and "/assets/a.css"; the first group is the bare
  // file name, from which the key is built below.
  const std::regex named(R"((?:\./|/?assets/)([A-Za-z0-9_-]+\.(?:js|css)))");
  const auto table = packed_assets();
  for (const PackedAsset& asset : table) {
    if (!asset.key.ends_with(".js") && !asset.key.ends_with(".html")) continue;
    // Needs a name of its own: the regex iterators point into this string, and a temporary would
    // be gone before the loop used them.
    const std::string body = lookup_asset(asset.key).body;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), named);
         it != std::sregex_iterator(); ++it) {
      const std::string key = "/assets/" + (*it)[1].str();
      EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                              [&](const PackedAsset& other) { return other.key == key; }))
          << asset.key << " names " << key;
    }
  }
}

}  // namespace
}  // namespace corvane::platform
