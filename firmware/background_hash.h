#pragma once
#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "firmware/sha256.h"
#include "signature/blake2b.h"

// A hash (CSha256, CBlake2b512) of the bytes handed to it, computed past its
// first MiB on a thread of its own while the load reads and validates on:
// each costs about what the whole validation does, so side by side they cost
// a run little more than the validation alone. A small file is hashed in
// line: a thread woken on an idle core would cost it more than its hash. The
// bytes are copied into the thread's blocks, so the caller's buffer is free
// again at once, and they are hashed in the order given: the hash is over
// exactly the bytes the load read.
template <class Hash>
class CBackgroundHash {
 public:
  CBackgroundHash();
  ~CBackgroundHash();
  CBackgroundHash(const CBackgroundHash&) = delete;
  CBackgroundHash& operator=(const CBackgroundHash&) = delete;

  void Add(const char* data, std::size_t length);
  // Once everything added is hashed: the hash, for its result; nothing may
  // be added after.
  Hash& Finish();

 private:
  void Run();
  void HandOver();  // the open block, to the thread

  static constexpr std::size_t IN_LINE_MAX = 1024 * 1024;
  static constexpr std::size_t BLOCK_SIZE = 64 * 1024;
  static constexpr std::size_t BLOCKS = 8;

  std::mutex m_lock;
  std::condition_variable m_changed;
  // Blocks [m_hashed, m_filled) wait to be hashed, each at index % BLOCKS.
  std::size_t m_hashed = 0;
  std::size_t m_filled = 0;
  std::size_t m_open = 0;  // bytes in block m_filled, not yet handed over
  bool m_ending = false;
  std::array<std::size_t, BLOCKS> m_sizes{};
  std::vector<char> m_blocks;  // BLOCKS of BLOCK_SIZE, once the thread is started
  std::size_t m_inLine = 0;    // bytes hashed before the thread started
  Hash m_hash;                 // once started, the thread's alone until it has ended
  std::thread m_thread;
};

using CBackgroundSha256 = CBackgroundHash<CSha256>;
using CBackgroundBlake2b = CBackgroundHash<CBlake2b512>;

extern template class CBackgroundHash<CSha256>;
extern template class CBackgroundHash<CBlake2b512>;
