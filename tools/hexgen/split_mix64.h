#pragma once
#include <cstdint>

// SplitMix64: the same numbers from a seed on every machine, which the
// standard library's distributions do not promise. Generated firmware and
// seeded test plans are reproducible only while this sequence stays as it is.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : m_state(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform (up to the modulo's slight bias) in [low, high]; high >= low.
  template <typename T>
  T Between(T low, T high) {
    const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1;
    return static_cast<T>(low + static_cast<T>(Next() % span));
  }

  bool OneIn(int n) { return Between(1, n) == 1; }

 private:
  std::uint64_t m_state;
};
