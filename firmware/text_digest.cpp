/*
 * Digests a byte stream piece by piece. Add feeds full 32-byte stripes to the four lanes and keeps
 * the remainder in m_pending; Result folds lanes, total length and remainder into a local value.
 * As Result changes no member, it can be called midway and more text added after it.
 */
#include "firmware/text_digest.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr std::uint64_t PRIME1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t PRIME2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t PRIME3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t PRIME4 = 0x85EBCA77C2B2AE63ull;

// Copied by memcpy because data may be unaligned. The word takes the machine's byte order, so the
// hash depends on it too.
std::uint64_t Word(const unsigned char* data) {
  std::uint64_t word = 0;
  std::memcpy(&word, data, sizeof word);
  return word;
}

std::uint64_t Round(std::uint64_t lane, std::uint64_t word) {
  return std::rotl(lane + word * PRIME2, 31) * PRIME1;
}

}  // namespace

void CTextDigester::Stripe(const unsigned char* data) {
  m_lane[0] = Round(m_lane[0], Word(data));
  m_lane[1] = Round(m_lane[1], Word(data + 8));
  m_lane[2] = Round(m_lane[2], Word(data + 16));
  m_lane[3] = Round(m_lane[3], Word(data + 24));
}

void CTextDigester::Add(const char* text, std::size_t length) {
  const auto* data = reinterpret_cast<const unsigned char*>(text);
  m_length += length;
  if (m_pendingLength > 0) {
    // With 20 bytes pending and 50 new ones, 12 complete the stripe, 32 go straight to the lanes
    // and 6 become pending.
    const std::size_t taken = std::min(length, STRIPE - m_pendingLength);
    std::memcpy(m_pending + m_pendingLength, data, taken);
    m_pendingLength += taken;
    data += taken;
    length -= taken;
    if (m_pendingLength < STRIPE) return;
    Stripe(m_pending);
    m_pendingLength = 0;
  }
  for (; length >= STRIPE; data += STRIPE, length -= STRIPE) Stripe(data);
  std::memcpy(m_pending, data, length);
  m_pendingLength = length;
}

TextDigest CTextDigester::Result() const {
  std::uint64_t hash =
      std::rotl(m_lane[0], 1) + std::rotl(m_lane[1], 7) + std::rotl(m_lane[2], 12) + std::rotl(m_lane[3], 18);
  for (const std::uint64_t lane : m_lane) hash = (hash ^ Round(0, lane)) * PRIME1 + PRIME4;
  hash += m_length;
  std::size_t at = 0;
  // Fewer than 32 bytes are pending here; 13 would give one word and five single bytes.
  for (; at + 8 <= m_pendingLength; at += 8) {
    hash = std::rotl(hash ^ Round(0, Word(m_pending + at)), 27) * PRIME1 + PRIME4;
  }
  for (; at < m_pendingLength; ++at) hash = std::rotl(hash ^ (m_pending[at] * PRIME3), 11) * PRIME1;
  hash ^= hash >> 33;
  hash *= PRIME2;
  hash ^= hash >> 29;
  hash *= PRIME3;
  hash ^= hash >> 32;
  return {hash, m_length};
}
