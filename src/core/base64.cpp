#include "core/base64.hpp"

#include <array>
#include <cstring>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// 24 bytes to 32 symbols a step with AVX2 (the shuffle-and-multiply method of Muła and
// Lemire). Reads 4 bytes past each step's 24, so it stops while 32 bytes remain; returns
// the number of bytes encoded, a multiple of 3.
__attribute__((target("avx2"))) std::size_t encode_wide(const std::uint8_t* in, std::size_t size,
                                                        char* out) {
  // Each 32-bit lane gets the bytes b, a, c, b of its three, so that two multiplies move
  // the four 6-bit fields into the lane's four bytes.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // What each class of 6-bit value adds to become its symbol: 0..25 "A", 26..51 "a",
  // 52..61 "0", 62 "+", 63 "/".
  const __m256i offsets =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t done = 0;
  for (; size - done >= 32; done += 24, out += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12));
    const __m256i bytes =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
    const __m256i first_third = _mm256_mulhi_epu16(
        _mm256_and_si256(bytes, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
    const __m256i second_fourth = _mm256_mullo_epi16(
        _mm256_and_si256(bytes, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(first_third, second_fourth);
    __m256i classes = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    classes = _mm256_or_si256(classes, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i symbols = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, classes), values);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), symbols);
  }
  return done;
}

bool has_avx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}
#endif

// Writes the encoding of `size` bytes at `out`; returns the end.
char* encode_into(const std::uint8_t* p, std::size_t size, char* o, bool pad) {
#if defined(__x86_64__)
  if (size >= 32 && has_avx2()) {
    const std::size_t done = encode_wide(p, size, o);
    p += done;
    o += done / 3 * 4;
    size -= done;
  }
#endif
  const std::size_t whole = size / 3;
  const std::size_t rest = size - whole * 3;
  for (std::size_t g = 0; g < whole; ++g, p += 3, o += 4) {
    const std::uint32_t n = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    std::memcpy(o, k_pairs[n >> 12].data(), 2);
    std::memcpy(o + 2, k_pairs[n & 4095].data(), 2);
  }
  if (rest == 0) return o;
  std::uint32_t n = std::uint32_t{p[0]} << 16;
  if (rest == 2) n |= std::uint32_t{p[1]} << 8;
  *o++ = k_alphabet[(n >> 18) & 63];
  *o++ = k_alphabet[(n >> 12) & 63];
  if (rest == 2) *o++ = k_alphabet[(n >> 6) & 63];
  if (pad) {
    if (rest == 1) *o++ = '=';
    *o++ = '=';
  }
  return o;
}

std::size_t encoded_size(std::size_t size, bool pad) {
  const std::size_t rest = size % 3;
  return size / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
}

std::string encode(std::span<const std::uint8_t> in, bool pad) {
  // Written through a pointer, not appended: sealed files run to megabytes.
  std::string out(encoded_size(in.size(), pad), '\0');
  encode_into(in.data(), in.size(), out.data(), pad);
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

std::size_t base64_encoded_size(std::size_t bytes) { return encoded_size(bytes, true); }

char* base64_encode_into(std::span<const std::uint8_t> bytes, char* out) {
  return encode_into(bytes.data(), bytes.size(), out, true);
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
