#include "core/utf8.hpp"

#include <cstddef>

namespace corvane {
namespace {

// Bytes of the UTF-8 sequence that `lead` starts; 0 for a byte no sequence starts with.
int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xc2) return 0;
  if (lead < 0xe0) return 2;
  if (lead < 0xf0) return 3;
  if (lead < 0xf5) return 4;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = sequence_length(lead);
    if (length == 0 || i + length > text.size()) return false;
    if (length > 1) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      // The second byte's range rules out overlong forms, surrogates and code points above
      // U+10FFFF; the later ones are plain continuation bytes.
      const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
      const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
      if (second < low || second > high) return false;
      for (int k = 2; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
      }
    }
    i += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace corvane
