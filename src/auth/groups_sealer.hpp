#pragma once
// The token store sealed like the groups file: the groups-data envelope under the groups
// key, so both files share one key.
#include "auth/token_store.hpp"
#include "groups/envelope.hpp"
#include "groups/key_cell.hpp"

namespace corvane::auth {

class GroupsEnvelopeSealer final : public TokenSealer {
 public:
  explicit GroupsEnvelopeSealer(const groups::KeyCell& groups_key) : key_(groups_key) {}
  bool ready() const override { return key_.filled(); }
  Result<std::string> seal(const std::string& plaintext) override {
    return groups::encrypt_groups_data(key_, plaintext);
  }
  Result<std::string> open(const std::string& sealed) override {
    return groups::decrypt_groups_data(key_, sealed);
  }

 private:
  const groups::KeyCell& key_;
};

}  // namespace corvane::auth
