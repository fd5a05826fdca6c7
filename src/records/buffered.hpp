#pragma once
// A buffered copy of a JSON value, as a container whose variant is chosen by a tag member
// reads its other members: unlike the parsed value, an object keeps its members in the order
// given and keeps a repeated key twice.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::records {

struct Buffered {
  // A member of an object. Not a std::pair: clang 14 cannot instantiate a pair that holds a
  // Buffered (the pair's conditionally explicit constructors ask about Buffered, whose
  // variant asks about the pair again), and the naming check reads the code with clang 14.
  struct Member;
  using Array = std::vector<Buffered>;
  using Object = std::vector<Member>;
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      value;

  bool operator==(const Buffered&) const = default;
};

struct Buffered::Member {
  std::string key;
  Buffered value;

  bool operator==(const Member&) const = default;
};

// Conversions between the buffered and the parsed value (a repeated key: the later wins).
Buffered to_buffered(const nlohmann::json& v);
nlohmann::json to_parsed(const Buffered& v);

}  // namespace corvane::records
