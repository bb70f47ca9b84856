/*
 * Helpers with which link tests judge both ends of a session: the messages the window gets, the
 * frames that went to the unit and the bytes its flash ends up with. AwaitResponse takes a message
 * off the session's queue, SentOf filters what the spy recorded, and FlashHolds reads the unit's
 * model directly. The two checks return an AssertionResult, so a failure says what was found.
 */
#include "link_session.h"

#include <cstdlib>
#include <sstream>

#include "emulator/bootloader_model.h"
#include "protocol/frame_encoding.h"

::testing::AssertionResult LinkSession::AwaitResponse(std::uint8_t command,
                                                      std::chrono::milliseconds timeout) {
  const auto message = Await(timeout);
  if (!message) {
    return ::testing::AssertionFailure() << "no message for command " << int{command};
  }
  // The very next message has to be the answer. Another one is used up and fails the check; it is
  // not skipped.
  if (message->message != WM_BOOT_RESPONSE || message->wParam != command) {
    return ::testing::AssertionFailure() << "message " << std::hex << message->message << " wParam "
                                         << message->wParam << " instead of the answer to " << int{command};
  }
  return ::testing::AssertionSuccess();
}

std::vector<SpyPlatform::SentFrame> LinkSession::SentOf(std::uint8_t command) const {
  std::vector<SpyPlatform::SentFrame> frames;
  for (const auto& frame : spy.Sent()) {
    // A frame can close with no packet bytes, so emptiness is tested before the command byte is
    // read.
    if (!frame.packet.empty() && frame.packet[0] == command) {
      frames.push_back(frame);
    }
  }
  return frames;
}

::testing::AssertionResult FlashHolds(const VirtualUnit& unit,
                                      const std::map<std::uint32_t, std::uint8_t>& expected) {
  const auto first = expected.lower_bound(BootloaderModel::IMAGE_BASE);
  // First entry past the image area, so expected bytes outside the area are left out.
  const auto last = expected.lower_bound(BootloaderModel::IMAGE_BASE + BootloaderModel::IMAGE_SIZE);
  if (first == last) {
    return ::testing::AssertionFailure() << "nothing expected in the image area";
  }
  const std::uint32_t low = first->first;
  // One past the last expected address. Entries at offsets 0 and 3 give a span of 4, with offsets
  // 1 and 2 expected to be 0xFF.
  const std::uint32_t high = std::prev(last)->first + 1;
  Bytes flash(high - low);
  unit.Model().ReadFlash(low, high - low, flash.data());
  int mismatches = 0;
  std::ostringstream firstMismatch;
  for (std::uint32_t address = low; address < high; ++address) {
    const auto want = expected.find(address);
    const std::uint8_t expectedByte = want == expected.end() ? 0xFF : want->second;
    // The count rises only for a differing byte, and only the first one is described.
    if (flash[address - low] != expectedByte && mismatches++ == 0) {
      firstMismatch << std::hex << "0x" << address << " holds 0x" << int{flash[address - low]}
                    << ", expected 0x" << int{expectedByte};
    }
  }
  if (mismatches > 0) {
    return ::testing::AssertionFailure()
           << mismatches << " flash bytes differ; first at " << firstMismatch.str();
  }
  return ::testing::AssertionSuccess();
}

std::string SampleFirmwarePath() {
  const char* fromEnv = std::getenv("KELVOX_SOURCE_DIR");
  const std::string source = fromEnv != nullptr ? fromEnv : KELVOX_SOURCE_DIR;
  return source + "/firmware/sample/Kelvox_Ver110_Main.hex";
}
