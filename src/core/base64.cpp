#include "core/base64.hpp"

#include <array>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace corvane {
namespace {

constexpr std::string_view k_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t k_invalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(k_invalid);
  for (std::size_t i = 0; i < k_alphabet.size(); ++i)
    table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto k_decode = make_decode_table();

// Two symbols for each 12 bits: half the lookups of one symbol per 6 bits.
constexpr std::array<std::array<char, 2>, 4096> make_pair_table() {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = {k_alphabet[i >> 6], k_alphabet[i & 63]};
  return table;
}
constexpr auto k_pairs = make_pair_table();

std::uint8_t symbol_value(char c) { return k_decode[static_cast<unsigned char>(c)]; }

std::string encode(std::span<const std::uint8_t> in, bool pad) {
  const std::size_t whole = in.size() / 3;
  const std::size_t rest = in.size() - whole * 3;
  std::string out(whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '\0');
  // Written through a pointer, not appended: sealed files run to megabytes.
  char* o = out.data();
  const std::uint8_t* p = in.data();
  for (std::size_t g = 0; g < whole; ++g, p += 3, o += 4) {
    const std::uint32_t n = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    std::memcpy(o, k_pairs[n >> 12].data(), 2);
    std::memcpy(o + 2, k_pairs[n & 4095].data(), 2);
  }
  if (rest == 0) return out;
  std::uint32_t n = std::uint32_t{p[0]} << 16;
  if (rest == 2) n |= std::uint32_t{p[1]} << 8;
  o[0] = k_alphabet[(n >> 18) & 63];
  o[1] = k_alphabet[(n >> 12) & 63];
  if (rest == 2) o[2] = k_alphabet[(n >> 6) & 63];
  if (pad) {
    if (rest == 1) o[2] = '=';
    o[3] = '=';
  }
  return out;
}

// `symbols` holds only base64 characters (no padding), its size not ≡ 1 (mod 4).
Result<std::vector<std::uint8_t>> decode_symbols(std::string_view symbols) {
  // Bits below the last whole byte must be zero, or two texts would decode alike.
  const std::size_t rest = symbols.size() % 4;
  if (rest != 0) {
    const std::size_t last = symbols.size() - 1;
    const std::uint8_t unused_mask = rest == 2 ? 0x0f : 0x03;
    if ((symbol_value(symbols[last]) & unused_mask) != 0)
      return Err(fmt::format("Invalid last symbol {}, offset {}.",
                             static_cast<unsigned char>(symbols[last]), last));
  }
  std::vector<std::uint8_t> out;
  out.reserve(symbols.size() / 4 * 3 + (rest == 0 ? 0 : rest - 1));
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : symbols) {
    bits = (bits << 6) | symbol_value(c);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

// The first character outside the alphabet (padding aside when `padding_allowed`), or none.
std::optional<std::string> invalid_symbol(std::string_view text, bool padding_allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool padding = padding_allowed && text[i] == '=';
    if (symbol_value(text[i]) == k_invalid && !padding)
      return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[i]), i);
  }
  return std::nullopt;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, true); }

std::string base64_encode(std::string_view bytes) {
  return encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, true);
}

std::string base64_encode_unpadded(std::span<const std::uint8_t> bytes) {
  return encode(bytes, false);
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (auto bad = invalid_symbol(text, true)) return Err(std::move(*bad));
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const auto symbols = text.substr(0, text.size() - padding);
  // "=" anywhere but at the end.
  if (auto bad = invalid_symbol(symbols, false)) return Err(std::move(*bad));
  if (symbols.size() % 4 == 1) return Err("Invalid input length.");
  if (padding != (4 - symbols.size() % 4) % 4) return Err("Invalid padding.");
  return decode_symbols(symbols);
}

Result<std::vector<std::uint8_t>> base64_decode_unpadded(std::string_view text) {
  if (auto bad = invalid_symbol(text, false)) return Err(std::move(*bad));
  if (text.size() % 4 == 1) return Err("Invalid input length.");
  return decode_symbols(text);
}

}  // namespace corvane
