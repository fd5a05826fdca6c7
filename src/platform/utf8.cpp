/*
 * Walks the text one sequence at a time: the lead byte gives the length, the bytes after it fill
 * the code point, and the first bad sequence ends the walk with its start index.
 */
#include "platform/utf8.hpp"

#include <cstdint>

namespace corvane::platform {

std::optional<std::string> utf8_error(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xe  ? 3
                         : (c >> 3) == 0x1e ? 4
                                            : 0;
    // A sequence cut off by the end of the text must fail here, before the loop reads past it.
    bool valid = length != 0 && i + length <= text.size();
    std::uint32_t cp = length == 1   ? c
                       : length == 2 ? (c & 0x1f)
                       : length == 3 ? (c & 0x0f)
                                     : (c & 0x07);
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) valid = false;
      // E2 82 AC builds 0x2, 0x82, then 0x20AC.
      cp = (cp << 6) | (next & 0x3f);
    }
    if (valid) {
      // C0 80 decodes to 0, which needs one byte, so it is refused.
      const bool overlong = (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) ||
                            (length == 4 && cp < 0x10000);
      if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) valid = false;
    }
    if (!valid) return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    i += length;
  }
  return std::nullopt;
}

}  // namespace corvane::platform
