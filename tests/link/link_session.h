#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator/virtual_unit.h"
#include "hex_fixture.h"
#include "link/bootloader_link.h"
#include "spy_platform.h"
#include "tests/support/framed_packet.h"
#include "ui/message_queue.h"

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The real link, its worker and transport against an in-process unit, with
// the window's side played by a message queue. The link goes first on
// destruction, so its worker is stopped before anything it uses is gone.
class LinkSession {
 public:
  // Each session starts from the process-wide state of a fresh process. The
  // unit, the spy's time stamps and the link all run on clock.
  explicit LinkSession(const VirtualUnitOptions& options = {}, IClock& clock = RealClock())
      : unit(options, clock), spy(unit, clock), link(spy, clock) {
    ResetProcessBuffers();
  }

  // Opens the unit and starts the worker; false when the unit did not open.
  bool Start() {
    link.OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, queue.Handle());
    if (link.IsAttached() == 0) {
      return false;
    }
    link.StartWorker(queue.Handle());
    return true;
  }

  std::optional<PostedMessage> Await(std::chrono::milliseconds timeout = 10s) {
    PostedMessage message;
    if (!queue.WaitPop(message, timeout)) {
      return std::nullopt;
    }
    return message;
  }

  // Waits for the answer to a command and checks what the window receives.
  ::testing::AssertionResult AwaitResponse(std::uint8_t command, std::chrono::milliseconds timeout = 20s);

  // Sent frames whose packet carries this command byte.
  std::vector<SpyPlatform::SentFrame> SentOf(std::uint8_t command) const;

  VirtualUnit unit;
  SpyPlatform spy;
  WindowMessageQueue queue;
  CBootloaderLink link;
};

// Frame bytes for a packet; the packet gets its CRC first.

// The unit's flash over the image-area span of expected, compared byte by
// byte with expected (0xFF where it holds nothing).
::testing::AssertionResult FlashHolds(const VirtualUnit& unit,
                                      const std::map<std::uint32_t, std::uint8_t>& expected);

// Where the bundled sample firmware lies in the source tree.
std::string SampleFirmwarePath();
