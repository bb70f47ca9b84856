#pragma once
#include <array>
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

// The value of the pair "0x" + first + second scanned with "%x": two digits
// give their byte, a digit followed by anything else gives that one digit.
// When the first character is no digit, "%x" converts nothing; such a pair
// is taken as 0. Indexed by first * 256 + second.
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
