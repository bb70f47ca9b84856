#pragma once
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "firmware/sha256.h"
#include "signature/blake2b.h"

// The file's SHA-256, and its BLAKE2b-512 when asked, of the bytes handed
// over, each computed on a thread of its own while the load reads and
// validates on: each costs about what the whole validation does, so side by
// side they cost a run little more than the validation alone. A small file
// is hashed in line: a thread woken on an idle core would cost it more than
// its hash. The bytes are copied once into blocks both threads read, so the
// caller's buffer is free again at once, and they are hashed in the order
// given: each hash is over exactly the bytes the load read.
class CBackgroundHashes {
 public:
  // beside: work that needs none of the bytes, done on the SHA-256's thread
  // before its hashing (it has time to spare) or in line by Finish.
  explicit CBackgroundHashes(bool blake2b, std::function<void()> beside = {});
  ~CBackgroundHashes();
  CBackgroundHashes(const CBackgroundHashes&) = delete;
  CBackgroundHashes& operator=(const CBackgroundHashes&) = delete;

  // Before anything is added: about how many bytes will be. Past the in-line
  // limit the threads start at once, rather than after the first MiB that a
  // file of unknown size is hashed in line; what is hashed is still exactly
  // what is added.
  void Expect(std::uint64_t bytes);
  void Add(const char* data, std::size_t length);
  // Waits until everything added is hashed and beside is done (throwing
  // what it threw); nothing may be added after.
  void Finish();
  // After Finish, for their results.
  CSha256& Sha256() { return m_sha256; }
  std::optional<CBlake2b512>& Blake2b() { return m_blake2b; }

 private:
  static constexpr std::size_t HASHES = 2;
  static constexpr std::size_t IN_LINE_MAX = 1024 * 1024;
  static constexpr std::size_t BLOCK_SIZE = 64 * 1024;
  static constexpr std::size_t BLOCKS = 8;

  bool Start();  // false: no threads to be had
  template <class Hash>
  void Run(Hash& hash, std::size_t lane);
  void HandOver();    // the open block, to the threads
  void EndThreads();  // once they have hashed all handed over
  std::size_t Slowest() const;

  std::mutex m_lock;
  std::condition_variable m_filledOne;  // what the threads wait for
  std::condition_variable m_freedOne;   // what Add waits for
  // Blocks [m_hashed[lane], m_filled) wait to be hashed by that lane's
  // thread, each at index % BLOCKS; a block is free once every lane is past.
  std::array<std::size_t, HASHES> m_hashed{};
  std::size_t m_filled = 0;
  std::size_t m_open = 0;  // bytes in block m_filled, not yet handed over
  bool m_ending = false;
  // Who waits, so that a hand-over or a freed block wakes only a waiter.
  std::array<bool, HASHES> m_idle{};
  bool m_adderWaits = false;
  std::array<std::size_t, BLOCKS> m_sizes{};
  std::vector<char> m_blocks;  // BLOCKS of BLOCK_SIZE, once the threads are started
  std::size_t m_inLine = 0;    // bytes hashed before the threads started
  // Once started, each its thread's alone until it has ended.
  CSha256 m_sha256;
  std::optional<CBlake2b512> m_blake2b;
  std::function<void()> m_beside;  // until a thread or Finish takes it
  std::exception_ptr m_besideFailed;
  std::array<std::thread, HASHES> m_threads;
  bool m_started = false;
};
