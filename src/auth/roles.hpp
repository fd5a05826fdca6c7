#pragma once
// The roles of a unit's users, ranked into one privilege level that decides what the
// operator may do on that unit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::auth {

// 0 (factory_admin) to 5 (default); smaller is more privileged.
using RoleRank = std::uint8_t;

inline constexpr RoleRank k_default_role_rank = 5;

// The most privileged rank among `roles`: each name trimmed of white space and compared
// in ASCII lower case with the names of the ranks and their spoken forms ("factory
// admin", "start up admin", "start-up admin"); an unknown name, an empty one and an empty
// list rank 5.
RoleRank role_rank(const std::vector<std::string>& roles);

// The name of rank 0 to 5 ("factory_admin" ... "default"); none for any other number.
std::optional<std::string> role_name(std::int64_t rank);

}  // namespace corvane::auth
