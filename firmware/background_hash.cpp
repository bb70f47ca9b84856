#include "firmware/background_hash.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

CBackgroundHashes::CBackgroundHashes(bool blake2b, std::function<void()> beside)
    : m_beside(std::move(beside)) {
  if (blake2b) m_blake2b.emplace();
}

CBackgroundHashes::~CBackgroundHashes() {
  if (m_started) EndThreads();
}

bool CBackgroundHashes::Start() {
  try {
    m_blocks.resize(BLOCKS * BLOCK_SIZE);
    m_threads[0] = std::thread([this] {
      // Taken here: a thread that never started leaves it to Finish.
      try {
        if (const std::function<void()> beside = std::exchange(m_beside, nullptr)) beside();
      } catch (...) {
        m_besideFailed = std::current_exception();
      }
      Run(m_sha256, 0);
    });
    if (m_blake2b) m_threads[1] = std::thread([this] { Run(*m_blake2b, 1); });
    m_started = true;
  } catch (const std::system_error&) {
    // No threads to be had: in line, as slow as that is. One that did start
    // has nothing to hash yet and ends at once.
    EndThreads();
  }
  return m_started;
}

void CBackgroundHashes::Expect(std::uint64_t bytes) {
  if (!m_started && m_inLine == 0 && bytes > IN_LINE_MAX) Start();
}

// Small pieces fill one block before it is handed over: a hand-over costs
// the lock and a wake, whatever its size.
void CBackgroundHashes::Add(const char* data, std::size_t length) {
  if (!m_started && (m_inLine + length <= IN_LINE_MAX || !Start())) {
    m_sha256.Add(data, length);
    if (m_blake2b) m_blake2b->Add(data, length);
    m_inLine += length;
    return;
  }
  while (length > 0) {
    if (m_open == 0) {
      std::unique_lock lock(m_lock);
      if (m_filled - Slowest() == BLOCKS) {
        m_adderWaits = true;
        m_freedOne.wait(lock, [this] { return m_filled - Slowest() < BLOCKS; });
        m_adderWaits = false;
      }
    }
    // The block is free: the threads take it only once m_filled says so.
    const std::size_t piece = std::min(length, BLOCK_SIZE - m_open);
    std::memcpy(m_blocks.data() + (m_filled % BLOCKS) * BLOCK_SIZE + m_open, data, piece);
    m_open += piece;
    data += piece;
    length -= piece;
    if (m_open == BLOCK_SIZE) HandOver();
  }
}

void CBackgroundHashes::HandOver() {
  bool waited = false;
  {
    const std::lock_guard lock(m_lock);
    m_sizes[m_filled % BLOCKS] = m_open;
    ++m_filled;
    // A thread waits only once it has hashed all before this block.
    waited = std::find(m_idle.begin(), m_idle.end(), true) != m_idle.end();
  }
  m_open = 0;
  if (waited) m_filledOne.notify_all();
}

void CBackgroundHashes::Finish() {
  if (m_started) {
    if (m_open > 0) HandOver();
    EndThreads();
    m_started = false;
  }
  if (m_beside) std::exchange(m_beside, nullptr)();
  if (m_besideFailed) std::rethrow_exception(std::exchange(m_besideFailed, nullptr));
}

void CBackgroundHashes::EndThreads() {
  {
    const std::lock_guard lock(m_lock);
    m_ending = true;
  }
  m_filledOne.notify_all();
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
  m_ending = false;
}

std::size_t CBackgroundHashes::Slowest() const {
  return m_blake2b ? std::min(m_hashed[0], m_hashed[1]) : m_hashed[0];
}

template <class Hash>
void CBackgroundHashes::Run(Hash& hash, std::size_t lane) {
  std::unique_lock lock(m_lock);
  for (;;) {
    if (m_hashed[lane] == m_filled && !m_ending) {
      m_idle[lane] = true;
      m_filledOne.wait(lock, [&] { return m_hashed[lane] < m_filled || m_ending; });
      m_idle[lane] = false;
    }
    if (m_hashed[lane] == m_filled) return;
    const std::size_t at = m_hashed[lane] % BLOCKS;
    const std::size_t size = m_sizes[at];
    lock.unlock();
    hash.Add(m_blocks.data() + at * BLOCK_SIZE, size);
    lock.lock();
    ++m_hashed[lane];
    if (m_adderWaits) m_freedOne.notify_one();
  }
}
