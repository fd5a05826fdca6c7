#pragma once
// Byte types shared by the crypto wrappers. Inputs are read-only views so that
// vectors, arrays, secure buffers and texts can all be passed without copies.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

// The bytes of a text as they are (UTF-8 for our texts), without a terminator.
inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace corvane::crypto
