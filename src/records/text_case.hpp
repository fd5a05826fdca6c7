#pragma once
// The full Unicode lower-case mapping of UTF-8 texts (root locale), for comparisons and
// searches that ignore case.

#include <string>
#include <string_view>

namespace corvane::records {

std::string unicode_lower(std::string_view text);

}  // namespace corvane::records
