#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdint>

// Value of each character as a hexadecimal digit, either case; NOT_HEX for
// every other character.
inline constexpr std::uint8_t NOT_HEX = 0xFF;

inline constexpr std::array<std::uint8_t, 256> HEX_DIGIT_VALUE = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(NOT_HEX);
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['A' + i] = static_cast<std::uint8_t>(10 + i);
    table['a' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return table;
}();

inline std::uint8_t HexDigitValue(char c) {
  return HEX_DIGIT_VALUE[static_cast<unsigned char>(c)];
}

// The byte a record's pair stands for. ReadRecord decodes pairs without a
// check, since a validated line holds only digits; whatever else a line comes
// to hold still gives a fixed byte: a digit followed by anything else gives
// that one digit, and a pair that starts with no digit gives 0. Indexed by
// first * 256 + second.
inline constexpr std::array<std::uint8_t, 65536> HEX_PAIR_VALUE = [] {
  std::array<std::uint8_t, 65536> table{};
  for (int first = 0; first < 256; ++first) {
    const std::uint8_t high = HEX_DIGIT_VALUE[first];
    for (int second = 0; second < 256; ++second) {
      const std::uint8_t low = HEX_DIGIT_VALUE[second];
      std::uint8_t value = 0;
      if (high < 16) value = low < 16 ? static_cast<std::uint8_t>(high << 4 | low) : high;
      table[first * 256 + second] = value;
    }
  }
  return table;
}();

inline std::uint8_t HexPairValue(char first, char second) {
  return HEX_PAIR_VALUE[static_cast<unsigned char>(first) << 8 | static_cast<unsigned char>(second)];
}

#if defined(__SSE2__)
// Decodes 2 * BYTES hex digits (either case; BYTES 4 or 8) to BYTES bytes,
// sixteen characters in one vector, and adds the bytes to *sum. False, with
// out and *sum unspecified, when any of them is no hex digit. The text's
// lines are almost all digits, so a vector test beats a look-up per pair.
template <int BYTES>
inline bool DecodeHexVector(const char* text, std::uint8_t* out, unsigned* sum) {
  static_assert(BYTES == 4 || BYTES == 8);
  const __m128i chars = BYTES == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(text))
                                   : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text));
  // Signed compares: a character of 0x80 or above is negative and fails both.
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(chars, _mm_set1_epi8('9' + 1)));
  const __m128i lower = _mm_or_si128(chars, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  constexpr int ALL = BYTES == 8 ? 0xFFFF : 0x00FF;
  if ((_mm_movemask_epi8(_mm_or_si128(digit, letter)) & ALL) != ALL) return false;
  const __m128i value =
      _mm_add_epi8(_mm_and_si128(chars, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
  // Character 2k is the high nibble of byte k, character 2k + 1 its low one.
  const __m128i high = _mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0x00FF)), 4);
  const __m128i bytes = _mm_packus_epi16(_mm_or_si128(high, _mm_srli_epi16(value, 8)), _mm_setzero_si128());
  *sum += static_cast<unsigned>(_mm_cvtsi128_si32(_mm_sad_epu8(bytes, _mm_setzero_si128())));
  if constexpr (BYTES == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  } else {
    const int packed = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &packed, sizeof packed);
  }
  return true;
}
#endif
