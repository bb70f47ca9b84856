#include "firmware/background_hash.h"

#include <algorithm>
#include <cstring>
#include <system_error>

template <class Hash>
CBackgroundHash<Hash>::CBackgroundHash() = default;

template <class Hash>
CBackgroundHash<Hash>::~CBackgroundHash() {
  if (m_thread.joinable()) Finish();
}

// Small pieces fill one block before it is handed over: a hand-over costs
// the lock and a wake, whatever its size.
template <class Hash>
void CBackgroundHash<Hash>::Add(const char* data, std::size_t length) {
  if (!m_thread.joinable()) {
    if (m_inLine + length > IN_LINE_MAX) {
      try {
        m_blocks.resize(BLOCKS * BLOCK_SIZE);
        m_thread = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        // No thread to be had: in line, as slow as that is.
      }
    }
    if (!m_thread.joinable()) {
      m_hash.Add(data, length);
      m_inLine += length;
      return;
    }
  }
  while (length > 0) {
    if (m_open == 0) {
      std::unique_lock lock(m_lock);
      m_changed.wait(lock, [this] { return m_filled - m_hashed < BLOCKS; });
    }
    // The block is free: the thread takes it only once m_filled says so.
    const std::size_t piece = std::min(length, BLOCK_SIZE - m_open);
    std::memcpy(m_blocks.data() + (m_filled % BLOCKS) * BLOCK_SIZE + m_open, data, piece);
    m_open += piece;
    data += piece;
    length -= piece;
    if (m_open == BLOCK_SIZE) HandOver();
  }
}

template <class Hash>
void CBackgroundHash<Hash>::HandOver() {
  {
    const std::lock_guard lock(m_lock);
    m_sizes[m_filled % BLOCKS] = m_open;
    ++m_filled;
  }
  m_open = 0;
  m_changed.notify_all();
}

template <class Hash>
Hash& CBackgroundHash<Hash>::Finish() {
  if (m_open > 0) HandOver();
  {
    const std::lock_guard lock(m_lock);
    m_ending = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
  return m_hash;
}

template <class Hash>
void CBackgroundHash<Hash>::Run() {
  std::unique_lock lock(m_lock);
  for (;;) {
    m_changed.wait(lock, [this] { return m_hashed < m_filled || m_ending; });
    if (m_hashed == m_filled) return;
    const std::size_t at = m_hashed % BLOCKS;
    lock.unlock();
    m_hash.Add(m_blocks.data() + at * BLOCK_SIZE, m_sizes[at]);
    lock.lock();
    ++m_hashed;
    m_changed.notify_all();
  }
}

template class CBackgroundHash<CSha256>;
template class CBackgroundHash<CBlake2b512>;
