/*
 * Passes another store's text through the groups envelope, fetching the current key from the
 * service at each call and keeping no copy of it.
 */
#include "groups/groups_data_seal.hpp"

#include "groups/envelope.hpp"

namespace corvane::groups {

bool GroupsDataSeal::ready() const { return service_->keys().current().filled(); }

Result<std::string> GroupsDataSeal::seal(std::string_view plaintext) const {
  return encrypt_groups_data(service_->keys().current(), plaintext);
}

Result<std::string> GroupsDataSeal::open(std::string_view sealed) const {
  return decrypt_groups_data(service_->keys().current(), sealed);
}

}  // namespace corvane::groups
