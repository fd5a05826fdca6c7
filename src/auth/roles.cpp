/*
 * Maps role names to ranks and back through one table, in which a name's position is its rank.
 * role_rank takes the smallest rank found, so unknown names never lower a user's privilege.
 */
#include "auth/roles.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "records/text_trim.hpp"

namespace corvane::auth {

namespace {

// The order is the meaning: moving a name changes its rank, and k_spoken_forms and
// k_default_role_rank repeat these positions as numbers.
constexpr std::array<std::string_view, 6> k_rank_names = {
    "factory_admin", "startup_admin", "admin", "technician", "limited", "default"};

struct SpokenForm {
  std::string_view name;
  RoleRank rank;
};

constexpr std::array<SpokenForm, 3> k_spoken_forms = {{
    {"factory admin", 0},
    {"start up admin", 1},
    {"start-up admin", 1},
}};

RoleRank rank_of(std::string_view name) {
  std::string lower(records::trim_white_space(name));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (std::size_t rank = 0; rank < k_rank_names.size(); ++rank)
    if (lower == k_rank_names[rank]) return static_cast<RoleRank>(rank);
  for (const auto& form : k_spoken_forms)
    if (lower == form.name) return form.rank;
  return k_default_role_rank;
}

}  // namespace

// For {"technician", " Admin "} best goes from 5 to 3 and then to 2.
RoleRank role_rank(const std::vector<std::string>& roles) {
  RoleRank best = k_default_role_rank;
  for (const auto& role : roles) best = std::min(best, rank_of(role));
  return best;
}

std::optional<std::string> role_name(std::int64_t rank) {
  if (rank < 0 || rank >= static_cast<std::int64_t>(k_rank_names.size())) return std::nullopt;
  return std::string(k_rank_names[static_cast<std::size_t>(rank)]);
}

}  // namespace corvane::auth
