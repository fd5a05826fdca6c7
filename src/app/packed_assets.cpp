// The front end packed into this executable (or the stub pages of a build without it),
// with the lookup rules, content types and policy header of the packed table.
#include "app/asset_source.hpp"
#include "platform/assets/asset_source.hpp"

namespace corvane::app {
namespace {

class PackedAssets final : public AssetSource {
 public:
  // Never empty: a path the table lacks is answered with the main page.
  std::optional<Asset> find(std::string_view path) const override {
    auto found = platform::lookup_asset(path);
    return Asset{std::move(found.body), std::move(found.content_type), std::move(found.headers)};
  }
};

}  // namespace

std::unique_ptr<AssetSource> packed_assets() { return std::make_unique<PackedAssets>(); }

}  // namespace corvane::app
