#include "signature/blake2b.h"

CBlake2b512::CBlake2b512() {
  // Safe to call again; it only makes the library ready once.
  [[maybe_unused]] const int ready = sodium_init();
  crypto_generichash_init(&m_state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void CBlake2b512::Add(const char* data, std::size_t length) {
  crypto_generichash_update(&m_state, reinterpret_cast<const unsigned char*>(data), length);
}

Blake2b512 CBlake2b512::Result() {
  Blake2b512 digest{};
  crypto_generichash_final(&m_state, digest.data(), digest.size());
  return digest;
}
