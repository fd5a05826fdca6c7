#pragma once
// The token store sealed like the groups file: the groups-data envelope under the groups
// key, so both files share one key.
#include <memory>

#include "auth/token_store.hpp"
#include "groups/groups_data_seal.hpp"

namespace corvane::auth {

class GroupsEnvelopeSealer final : public TokenSealer {
 public:
  explicit GroupsEnvelopeSealer(groups::GroupsDataSeal seal) : seal_(std::move(seal)) {}
  bool ready() const override { return seal_.ready(); }
  Result<std::string> seal(const std::string& plaintext) override { return seal_.seal(plaintext); }
  Result<std::string> open(const std::string& sealed) override { return seal_.open(sealed); }

 private:
  groups::GroupsDataSeal seal_;
};

}  // namespace corvane::auth
