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
// is taken as 0.
inline std::uint8_t HexPairValue(char first, char second) {
  const std::uint8_t high = HexDigitValue(first);
  const std::uint8_t low = HexDigitValue(second);
  if ((high | low) < 16) return static_cast<std::uint8_t>(high << 4 | low);
  if (high < 16) return high;
  return 0;
}
