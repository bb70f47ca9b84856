/*
 * Carries messages from any thread to the thread that runs a window. PostMessage looks the handle
 * up in a global registry, copies the message into that queue's ring and calls its wake callback;
 * the receiver takes messages out in order with TryPop or WaitPop. Locks are taken registry first,
 * then queue.
 */
#include "ui/message_queue.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace {

// Handle registry. Posting holds its lock while it pushes, and a queue leaves
// the registry under the same lock before it is destroyed, so a post never
// reaches a queue that is gone.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_map<std::uint32_t, WindowMessageQueue*>& Registry() {
  static std::unordered_map<std::uint32_t, WindowMessageQueue*> registry;
  return registry;
}

// Ids count upwards, so a stale handle does not match a newer queue unless the 32-bit counter
// wraps.
std::atomic<std::uint32_t> g_nextHandle{1};

}  // namespace

WindowMessageQueue::WindowMessageQueue() : m_handle{g_nextHandle.fetch_add(1)} {
  const std::lock_guard lock(RegistryMutex());
  Registry().emplace(m_handle.id, this);
}

WindowMessageQueue::~WindowMessageQueue() {
  const std::lock_guard lock(RegistryMutex());
  Registry().erase(m_handle.id);
}

// Uses the registry's lock because PostMessage reads m_wake under it.
void WindowMessageQueue::SetWakeCallback(std::function<void()> wake) {
  const std::lock_guard lock(RegistryMutex());
  m_wake = std::move(wake);
}

bool WindowMessageQueue::Push(std::uint32_t message, std::uintptr_t wParam, const std::uint8_t* payload,
                              std::size_t payloadLength) {
  {
    const std::lock_guard lock(m_mutex);
    // A full ring refuses the new message and keeps the old ones.
    if (m_count == CAPACITY) {
      return false;
    }
    // The free slot wraps round: head 510 with 5 queued gives 515 % 512 = 3.
    PostedMessage& slot = m_ring[(m_head + m_count) % CAPACITY];
    slot.message = message;
    slot.wParam = wParam;
    slot.payloadLength = static_cast<std::uint16_t>(payloadLength);
    if (payloadLength > 0) {
      std::copy_n(payload, payloadLength, slot.payload.begin());
    }
    ++m_count;
  }
  m_ready.notify_one();
  return true;
}

bool WindowMessageQueue::TryPop(PostedMessage& out) {
  const std::lock_guard lock(m_mutex);
  if (m_count == 0) {
    return false;
  }
  out = m_ring[m_head];
  m_head = (m_head + 1) % CAPACITY;
  --m_count;
  return true;
}

bool WindowMessageQueue::WaitPop(PostedMessage& out, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // The predicate ignores spurious wake-ups and returns at once if a message is already queued.
  if (!m_ready.wait_for(lock, timeout, [this] { return m_count > 0; })) {
    return false;
  }
  out = m_ring[m_head];
  m_head = (m_head + 1) % CAPACITY;
  --m_count;
  return true;
}

std::size_t WindowMessageQueue::Size() const {
  const std::lock_guard lock(m_mutex);
  return m_count;
}

bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 const std::uint8_t* payload, std::size_t payloadLength) {
  // This bound is what keeps Push's copy inside the slot's payload.
  if (!window || payloadLength > POSTED_PAYLOAD_SIZE) {
    return false;
  }
  const std::lock_guard lock(RegistryMutex());
  const auto found = Registry().find(window.id);
  if (found == Registry().end() || !found->second->Push(message, wParam, payload, payloadLength)) {
    return false;
  }
  // Runs with the registry still locked, so the callback must not post, or create or destroy a
  // queue: the mutex is not recursive.
  if (found->second->m_wake) {
    found->second->m_wake();
  }
  return true;
}
