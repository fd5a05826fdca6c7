#pragma once
// The packed pages and their files, looked up by path ("/index.html",
// "/assets/app.js"). The transports serve what this answers; the packer of the front
// end provides `packed_assets()`.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::app {

struct Asset {
  std::string bytes;  // decompressed
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. the content security policy
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // `path` begins with "/" and carries no query.
  virtual std::optional<Asset> find(std::string_view path) const = 0;
};

// The assets built into this executable.
std::unique_ptr<AssetSource> packed_assets();

}  // namespace corvane::app
