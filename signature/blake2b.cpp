/*
 * Hashes a byte stream in 128-byte blocks, folding each block into eight 64-bit state words. Add
 * keeps the newest block in the buffer even when it is full, because the final block is compressed
 * with a flag of its own and only Result knows which one is final. Compress advances the byte
 * count itself, so blocks have to reach it in stream order and with their length before padding.
 * Result changes the state it reads, so an object gives one digest and takes no more calls after
 * it.
 */
#include "signature/blake2b.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr std::array<std::uint64_t, 8> IV = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                             0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                             0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

constexpr std::uint8_t SIGMA[10][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                        {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                        {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                        {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                        {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                        {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                        {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                        {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                        {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                        {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0}};

// Two more rounds than SIGMA has rows: Round takes the row modulo 10, so rounds 10 and 11 use rows
// 0 and 1 again.
constexpr int ROUNDS = 12;

// Little-endian, whatever the host's order.
std::uint64_t LoadWord(const std::uint8_t* p) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, sizeof word);
  } else {
    // Starts at the highest byte, so that p[0] ends up lowest: the bytes 01 02 and then six zeros
    // give 0x0201 in either branch.
    for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
  }
  return word;
}

[[gnu::always_inline]] inline void Mix(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d,
                                       std::uint64_t x, std::uint64_t y) {
  a = a + b + x;
  d = std::rotr(d ^ a, 32);
  c = c + d;
  b = std::rotr(b ^ c, 24);
  a = a + b + y;
  d = std::rotr(d ^ a, 16);
  c = c + d;
  b = std::rotr(b ^ c, 63);
}

// All of it in line and each round's message order a constant, so that the
// words stay in registers: calls or a loop over the rounds hash at a third
// to three quarters of the rate.
template <int R>
[[gnu::always_inline]] inline void Round(std::uint64_t* v, const std::uint64_t* m) {
  constexpr const std::uint8_t* s = SIGMA[R % 10];
  Mix(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
  Mix(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
  Mix(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
  Mix(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
  // With v seen as a 4 by 4 table, the four calls above mix its columns and these four its
  // diagonals. Calls within a group touch different words, but the diagonals need the finished
  // columns, so the two groups cannot be swapped.
  Mix(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
  Mix(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
  Mix(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
  Mix(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

template <int... R>
[[gnu::always_inline]] inline void Rounds(std::uint64_t* v, const std::uint64_t* m,
                                          std::integer_sequence<int, R...>) {
  (Round<R>(v, m), ...);
}

}  // namespace

// The digest length is part of the starting state: 0x01010000 ^ 64 is 0x01010040, so another
// length would change the whole digest and not just shorten it.
CBlake2b512::CBlake2b512() : m_state(IV) {
  // No key, a 64-byte digest.
  m_state[0] ^= 0x01010000 ^ std::tuple_size_v<Blake2b512>;
}

void CBlake2b512::Add(const char* data, std::size_t length) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  while (length > 0) {
    // A full buffer is compressed only once more bytes are known to follow. After exactly 128
    // bytes nothing has been compressed and m_held is 128; the next byte compresses that block and
    // leaves m_held at 1.
    if (m_held == BLOCK) {
      Compress(m_block.data(), BLOCK, false);
      m_held = 0;
    }
    // Whole blocks straight from the caller's bytes, all but the last.
    for (; m_held == 0 && length > BLOCK; bytes += BLOCK, length -= BLOCK) Compress(bytes, BLOCK, false);
    // Tops up a part-filled buffer or stores the tail. 300 bytes on an empty buffer send two
    // blocks through the loop above and leave 44 here; with 100 bytes held, the piece is 28 and
    // the outer loop goes round again.
    const std::size_t piece = std::min(length, BLOCK - m_held);
    std::memcpy(m_block.data() + m_held, bytes, piece);
    m_held += piece;
    bytes += piece;
    length -= piece;
  }
}

Blake2b512 CBlake2b512::Result() {
  // The buffer may still hold bytes of an earlier block past m_held, and these would change the
  // digest. An empty stream compresses one block of zeros with a length of 0.
  std::fill(m_block.begin() + static_cast<std::ptrdiff_t>(m_held), m_block.end(), 0);
  Compress(m_block.data(), m_held, true);
  Blake2b512 digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // Writes each word lowest byte first: digest[9] is bits 8 to 15 of m_state[1].
    digest[i] = static_cast<std::uint8_t>(m_state[i / 8] >> (8 * (i % 8)));
  }
  return digest;
}

void CBlake2b512::Compress(const std::uint8_t* block, std::size_t length, bool last) {
  m_countLow += length;
  // An unsigned sum smaller than one of its addends has wrapped, so this is the carry into the
  // high word.
  if (m_countLow < length) ++m_countHigh;
  std::uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadWord(block + 8 * i);
  std::uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = m_state[i];
    v[i + 8] = IV[i];
  }
  // The count already includes this block, so the first full block is mixed with 128 and not 0.
  v[12] ^= m_countLow;
  v[13] ^= m_countHigh;
  if (last) v[14] = ~v[14];
  Rounds(v, m, std::make_integer_sequence<int, ROUNDS>());
  for (int i = 0; i < 8; ++i) m_state[i] ^= v[i] ^ v[i + 8];
}
