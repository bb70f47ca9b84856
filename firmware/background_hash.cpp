#include "firmware/background_hash.h"

#include <algorithm>
#include <cstring>

CBackgroundBlake2b::CBackgroundBlake2b() : m_blocks(BLOCKS * BLOCK_SIZE), m_thread([this] { Run(); }) {}

CBackgroundBlake2b::~CBackgroundBlake2b() {
  if (m_thread.joinable()) Result();
}

// Small pieces fill one block before it is handed over: a hand-over costs
// the lock and a wake, whatever its size.
void CBackgroundBlake2b::Add(const char* data, std::size_t length) {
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

void CBackgroundBlake2b::HandOver() {
  {
    const std::lock_guard lock(m_lock);
    m_sizes[m_filled % BLOCKS] = m_open;
    ++m_filled;
  }
  m_open = 0;
  m_changed.notify_all();
}

Blake2b512 CBackgroundBlake2b::Result() {
  if (m_open > 0) HandOver();
  {
    const std::lock_guard lock(m_lock);
    m_ending = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
  return m_hash.Result();
}

void CBackgroundBlake2b::Run() {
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
