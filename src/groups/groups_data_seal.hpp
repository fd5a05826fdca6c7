#pragma once
// Sealing another store's JSON text the way the groups file is sealed: the groups-data
// envelope under the groups key. The token store shares the groups key this way; it
// never touches the key itself.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "groups/groups_service.hpp"

namespace corvane::groups {

class GroupsDataSeal {
 public:
  explicit GroupsDataSeal(std::shared_ptr<GroupsService> service) : service_(std::move(service)) {}

  // Whether the groups key is there; without it nothing can be sealed or opened.
  bool ready() const;
  // One line of base64. Errors: "groups key not initialized; call ensure_groups_key
  // first" before the key is ready, "groups encrypt failed: {}".
  Result<std::string> seal(std::string_view plaintext) const;
  // The plaintext; plain JSON text comes back unchanged. Errors: the key text above,
  // "base64 decode failed: {}", "ciphertext too short for v2", "groups decrypt failed:
  // {}", "utf8 failed: {}".
  Result<std::string> open(std::string_view sealed) const;

 private:
  std::shared_ptr<GroupsService> service_;
};

}  // namespace corvane::groups
