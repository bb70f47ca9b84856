#pragma once
#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "signature/blake2b.h"

// The BLAKE2b-512 of the bytes handed to it, computed on a thread of its own
// while the load reads and validates on: BLAKE2b costs about what the whole
// validation does, so the two side by side cost a run little more than the
// validation alone. The bytes are copied into its blocks, so the caller's
// buffer is free again at once, and they are hashed in the order given.
class CBackgroundBlake2b {
 public:
  CBackgroundBlake2b();
  ~CBackgroundBlake2b();
  CBackgroundBlake2b(const CBackgroundBlake2b&) = delete;
  CBackgroundBlake2b& operator=(const CBackgroundBlake2b&) = delete;

  void Add(const char* data, std::size_t length);
  // Once everything added is hashed; nothing may be added after.
  Blake2b512 Result();

 private:
  void Run();
  void HandOver();  // the open block, to the thread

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
  std::vector<char> m_blocks;  // BLOCKS of BLOCK_SIZE
  CBlake2b512 m_hash;          // the thread's alone until it has ended
  std::thread m_thread;
};
