// Stand-in pages until the packed front end is linked: enough for a transport to
// load a page and open its socket.
#include "app/asset_source.hpp"

namespace corvane::app {
namespace {

class StubAssets final : public AssetSource {
 public:
  std::optional<Asset> find(std::string_view path) const override {
    if (path == "/" || path == "/index.html" || path == "/popup.html") {
      return Asset{
          "<!doctype html><html><head><meta charset=\"utf-8\"><title>Corvane</title></head>"
          "<body><p>The front end is not packed into this build.</p></body></html>",
          "text/html; charset=utf-8",
          {}};
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<AssetSource> packed_assets() { return std::make_unique<StubAssets>(); }

}  // namespace corvane::app
