#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "ui/window_handle.h"

// The posted-message queue of one window: a fixed ring, so posting allocates
// nothing. Creating it registers a new WindowHandle; destroying it
// unregisters the handle, after which posts to it are dropped.
class WindowMessageQueue {
 public:
  static constexpr std::size_t CAPACITY = 512;

  WindowMessageQueue();
  ~WindowMessageQueue();
  WindowMessageQueue(const WindowMessageQueue&) = delete;
  WindowMessageQueue& operator=(const WindowMessageQueue&) = delete;

  WindowHandle Handle() const { return m_handle; }

  // Called on the posting thread after each accepted post, for a host that
  // must wake its event loop. Set it before anything can post.
  void SetWakeCallback(std::function<void()> wake);

  bool TryPop(PostedMessage& out);
  bool WaitPop(PostedMessage& out, std::chrono::milliseconds timeout);
  std::size_t Size() const;

 private:
  friend bool PostMessage(WindowHandle, std::uint32_t, std::uintptr_t, const std::uint8_t*, std::size_t);
  bool Push(std::uint32_t message, std::uintptr_t wParam, const std::uint8_t* payload,
            std::size_t payloadLength);

  WindowHandle m_handle;
  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  PostedMessage m_ring[CAPACITY];
  std::size_t m_head = 0;
  std::size_t m_count = 0;
  std::function<void()> m_wake;
};
