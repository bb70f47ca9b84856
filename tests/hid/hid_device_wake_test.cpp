// Cutting the transport's read short, through the virtual unit: the filling
// the link's own tests run on.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "emulator/virtual_unit.h"
#include "hid/hid_device.h"
#include "protocol/bootloader_commands.h"
#include "tests/support/framed_packet.h"
#include "tests/support/still_clock.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct OpenUnit {
  explicit OpenUnit(IClock& clock = RealClock()) : unit({}, clock) {
    EXPECT_EQ(device.OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID), 1);
  }

  int Read() { return device.ReadReport(report.data(), static_cast<int>(report.size())); }
  void AskVersion() {
    const std::vector<std::uint8_t> frame = FramedPacket({BOOTCMD_VERSION});
    ASSERT_EQ(device.WriteFrame(frame.data(), static_cast<int>(frame.size())), 1);
  }

  VirtualUnit unit;
  CHidDevice device{unit};
  std::array<std::uint8_t, HID_REPORT_DATA_SIZE> report{};
};

TEST(HidDeviceWake, APlainReadOfASilentUnitWaitsTheWholeReadTime) {
  OpenUnit open;
  const auto start = Clock::now();
  EXPECT_EQ(open.Read(), 0);
  EXPECT_GE(Clock::now() - start, milliseconds(HID_READ_TIMEOUT_MS));
}

// The answer is waiting when the read starts, so only the wake can make it
// return 0; the answer is not lost but read next, and the wake is spent.
TEST(HidDeviceWake, AWakeBeforeTheReadEndsThatReadAloneAndTheAnswerWaits) {
  OpenUnit open;
  open.AskVersion();
  open.device.WakeReader();
  EXPECT_EQ(open.Read(), 0);
  EXPECT_EQ(open.Read(), HID_REPORT_DATA_SIZE);
  EXPECT_EQ(open.report[2], BOOTCMD_VERSION) << "SOH, DLE, then the answer's command byte";

  open.AskVersion();
  EXPECT_EQ(open.Read(), HID_REPORT_DATA_SIZE) << "one wake ends one read";
}

// A drain takes what is queued whether a wake is pending or not, and leaves
// the wake for the read it was meant to end; with nothing queued it returns
// at once.
TEST(HidDeviceWake, ADrainTakesWhatIsQueuedAndLeavesTheWakeToTheRead) {
  StillClock clock;
  OpenUnit open(clock);
  EXPECT_EQ(open.device.DrainReport(open.report.data(), 0), 0);
  open.AskVersion();
  open.device.WakeReader();
  EXPECT_EQ(open.device.DrainReport(open.report.data(), 0), HID_REPORT_DATA_SIZE);
  EXPECT_EQ(open.report[2], BOOTCMD_VERSION);
  EXPECT_EQ(open.device.DrainReport(open.report.data(), 0), 0);
  EXPECT_EQ(open.Read(), 0) << "the wake ends the read";
  EXPECT_FALSE(clock.GaveUp());
}

// On a clock that stands still while the read waits, only the wake can end
// the read of a silent unit.
TEST(HidDeviceWake, AWakeFromAnotherThreadEndsAWaitingRead) {
  StillClock clock;
  OpenUnit open(clock);
  std::atomic<bool> reading{false};
  int result = -1;
  std::thread worker([&] {
    reading = true;
    result = open.Read();
  });
  while (!reading) std::this_thread::yield();
  // Whether the read is already waiting or about to start, the wake ends it.
  open.device.WakeReader();
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(clock.GaveUp()) << "the read was not woken";
}

TEST(HidDeviceWake, AWakeWhileNoUnitIsOpenIsNotKeptForTheNextOne) {
  OpenUnit open;
  open.device.CloseDevice();
  open.device.WakeReader();
  ASSERT_EQ(open.device.OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID), 1);
  open.AskVersion();
  EXPECT_EQ(open.Read(), HID_REPORT_DATA_SIZE);
}

}  // namespace
