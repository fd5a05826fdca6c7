/*
 * Trims ASCII white space by returning a view into the caller's text, which must therefore outlive
 * the result.
 */
#include "groups/text_util.hpp"

namespace corvane::groups {

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(ws);
  return text.substr(first, last - first + 1);
}

}  // namespace corvane::groups
