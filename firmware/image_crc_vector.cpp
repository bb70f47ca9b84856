#include "firmware/image_crc_vector.h"

#include "protocol/crc16.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

// One nibble for eight lanes: index = top nibble of the CRC XOR the data
// nibble; the table entry comes from two byte shuffles, its low and its high
// bytes. An index's high byte is 0 and picks entry 0, whose bytes are 0.
__attribute__((target("ssse3"))) inline __m128i NibbleStep(__m128i crc, __m128i nibble, __m128i lowBytes,
                                                           __m128i highBytes) {
  const __m128i index = _mm_xor_si128(_mm_srli_epi16(crc, 12), nibble);
  const __m128i entry =
      _mm_or_si128(_mm_shuffle_epi8(lowBytes, index), _mm_slli_epi16(_mm_shuffle_epi8(highBytes, index), 8));
  return _mm_xor_si128(_mm_slli_epi16(crc, 4), entry);
}

// One byte for eight lanes, each byte zero-extended to its lane: high
// nibble first, then the low one, as Crc16Step.
__attribute__((target("ssse3"))) inline __m128i ByteStep(__m128i crc, __m128i bytes, __m128i lowBytes,
                                                         __m128i highBytes) {
  crc = NibbleStep(crc, _mm_srli_epi16(bytes, 4), lowBytes, highBytes);
  return NibbleStep(crc, _mm_and_si128(bytes, _mm_set1_epi16(0x0F)), lowBytes, highBytes);
}

// One stage of the transposition: pairs of rows interleaved in units of
// UNIT bytes, the low halves to the first eight rows, the high halves to
// the last eight.
template <int UNIT>
__attribute__((target("ssse3"))) inline void Interleave(__m128i* rows) {
  __m128i next[16];
  for (int k = 0; k < 8; ++k) {
    const __m128i a = rows[2 * k];
    const __m128i b = rows[2 * k + 1];
    if constexpr (UNIT == 1) {
      next[k] = _mm_unpacklo_epi8(a, b);
      next[k + 8] = _mm_unpackhi_epi8(a, b);
    } else if constexpr (UNIT == 2) {
      next[k] = _mm_unpacklo_epi16(a, b);
      next[k + 8] = _mm_unpackhi_epi16(a, b);
    } else if constexpr (UNIT == 4) {
      next[k] = _mm_unpacklo_epi32(a, b);
      next[k + 8] = _mm_unpackhi_epi32(a, b);
    } else {
      next[k] = _mm_unpacklo_epi64(a, b);
      next[k + 8] = _mm_unpackhi_epi64(a, b);
    }
  }
  for (int k = 0; k < 16; ++k) rows[k] = next[k];
}

// rows[k] holds 16 bytes of stream k; afterwards the row BYTE_ROW[j] holds
// byte j of every stream, stream k in byte k.
__attribute__((target("ssse3"))) inline void Transpose(__m128i* rows) {
  Interleave<1>(rows);
  Interleave<2>(rows);
  Interleave<4>(rows);
  Interleave<8>(rows);
}
// The four stages leave the byte positions in bit-reversed order.
constexpr int BYTE_ROW[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

__attribute__((target("ssse3"))) void SumLanes(const std::uint8_t* data, std::size_t n, std::uint16_t* lane) {
  alignas(16) std::uint8_t low[16];
  alignas(16) std::uint8_t high[16];
  for (int i = 0; i < 16; ++i) {
    low[i] = static_cast<std::uint8_t>(CRC16_NIBBLE_TABLE[i]);
    high[i] = static_cast<std::uint8_t>(CRC16_NIBBLE_TABLE[i] >> 8);
  }
  const __m128i lowBytes = _mm_load_si128(reinterpret_cast<const __m128i*>(low));
  const __m128i highBytes = _mm_load_si128(reinterpret_cast<const __m128i*>(high));
  const __m128i zero = _mm_setzero_si128();
  __m128i first = zero;   // streams 0 to 7
  __m128i second = zero;  // streams 8 to 15
  for (std::size_t i = 0; i < n; i += 16) {
    __m128i rows[16];
    for (std::size_t k = 0; k < 16; ++k) {
      rows[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k * n + i));
    }
    Transpose(rows);
    for (const int row : BYTE_ROW) {
      first = ByteStep(first, _mm_unpacklo_epi8(rows[row], zero), lowBytes, highBytes);
      second = ByteStep(second, _mm_unpackhi_epi8(rows[row], zero), lowBytes, highBytes);
    }
  }
  alignas(16) std::uint16_t sums[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), first);
  _mm_store_si128(reinterpret_cast<__m128i*>(sums + 8), second);
  for (int k = 0; k < 16; ++k) lane[k] = sums[k];
}

}  // namespace

bool SixteenLaneCrc16(const std::uint8_t* data, std::size_t n, std::uint16_t* lane) {
  if (!__builtin_cpu_supports("ssse3")) return false;
  SumLanes(data, n, lane);
  return true;
}

#else

bool SixteenLaneCrc16(const std::uint8_t*, std::size_t, std::uint16_t*) {
  return false;
}

#endif
