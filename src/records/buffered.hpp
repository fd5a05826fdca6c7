#pragma once
// A buffered copy of a JSON value, as a container whose variant is chosen by a tag member
// reads its other members: unlike the parsed value, an object keeps its members in the order
// given and keeps a repeated key twice.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::records {

struct Buffered {
  using Array = std::vector<Buffered>;
  using Object = std::vector<std::pair<std::string, Buffered>>;
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      value;

  bool operator==(const Buffered&) const = default;
};

// Conversions between the buffered and the parsed value (a repeated key: the later wins).
Buffered to_buffered(const nlohmann::json& v);
nlohmann::json to_parsed(const Buffered& v);

}  // namespace corvane::records
