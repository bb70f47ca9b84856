#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Identifies a window for posting; 0 names no window. Handles are never
// reused, so a post to a window that is gone finds nothing and is dropped.
struct WindowHandle {
  std::uint32_t id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(WindowHandle, WindowHandle) = default;
};

inline constexpr std::uint32_t WM_USER = 0x0400;

// Largest payload a posted message carries by copy.
inline constexpr std::size_t POSTED_PAYLOAD_SIZE = 256;

// A message as the window receives it. The payload is the poster's bytes,
// copied at the post, so nothing the poster does afterwards can change them;
// lParam of a handler points at payload.
struct PostedMessage {
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::uint16_t payloadLength = 0;
  std::array<std::uint8_t, POSTED_PAYLOAD_SIZE> payload{};
};

// Queues a message for the window; callable from any thread, never blocks on
// the window. Returns false (and drops the message) when the window is gone,
// its queue is full, or the payload is larger than POSTED_PAYLOAD_SIZE.
bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 const std::uint8_t* payload = nullptr, std::size_t payloadLength = 0);
