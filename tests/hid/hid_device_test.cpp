/*
 * Runs a CHidDevice against a fake platform and judges it by its return values and by what the
 * fake recorded: calls, reports and handles. A test lists the interfaces present, opens the
 * device, then scripts failures or queued reports before the transfers. OpenDevice takes two
 * handles on one interface, the first for writes and the second for reads, so an attached unit
 * normally means two live handles and a closed one none. The call log runs on through a test, so
 * it is cleared wherever a later step is to be judged alone.
 */
#include "hid/hid_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "tests/hid/fake_hid_platform.h"

namespace {

constexpr int UNIT_VID = 0x1209;
constexpr int UNIT_PID = 0x4B58;

HidInterfaceInfo UnitAt(const std::string& path) {
  return {path, static_cast<std::uint16_t>(UNIT_VID), static_cast<std::uint16_t>(UNIT_PID)};
}
const HidInterfaceInfo KEYBOARD{"/dev/hidraw0", 0x046D, 0xC31C};
const HidInterfaceInfo SECURITY_KEY{"/dev/hidraw1", 0x1050, 0x0407};

// Byte i holds i % 251, a period that does not line up with 64-byte reports: byte 256, the first
// of the fifth report, is 5 and not 0 again, so swapped or repeated reports show up. A length of
// zero or less gives an empty frame instead of a huge size after the cast.
std::vector<std::uint8_t> Frame(int length) {
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(length > 0 ? length : 0));
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i % 251);
  return frame;
}

class HidDeviceTest : public ::testing::Test {
 protected:
  // Opens a unit listed among other devices and forgets the calls so far.
  void OpenUnit() {
    // The keyboard stands first, so the search has to pass over a device that does not match.
    platform.interfaces = {KEYBOARD, UnitAt("/dev/hidraw2")};
    // A failed ASSERT leaves only this helper; the test that called it runs on.
    ASSERT_EQ(device.OpenDevice(UNIT_VID, UNIT_PID), 1);
    platform.calls.clear();
  }

  // Must be declared before the device: members are destroyed in reverse order, and the device's
  // destructor still closes its handles through the platform.
  FakeHidPlatform platform;
  CHidDevice device{platform};
};

// --- Frames into reports ---------------------------------------------------

struct SplitCase {
  int length;
  // The length divided by 64 and rounded up, so 65 bytes need 2 reports and 1000 need 16; zero or
  // negative lengths need none.
  int reports;
};

class FrameSplitTest : public HidDeviceTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(FrameSplitTest, CutsIntoReportsOfReportNumberZeroAnd64BytesFilledWithFF) {
  OpenUnit();
  const SplitCase c = GetParam();
  const std::vector<std::uint8_t> frame = Frame(c.length);
  // A non-null pointer even for the empty and negative lengths.
  const std::uint8_t anyByte = 0x55;
  const std::uint8_t* bytes = frame.empty() ? &anyByte : frame.data();

  // With nothing to send the result is 0, the same as for a failed write.
  EXPECT_EQ(device.WriteFrame(bytes, c.length), c.reports > 0 ? 1 : 0);

  // Has to be fatal, since the loop below indexes the written reports up to this count.
  ASSERT_EQ(static_cast<int>(platform.writtenReports.size()), c.reports);
  for (int r = 0; r < c.reports; ++r) {
    const auto& report = platform.writtenReports[static_cast<std::size_t>(r)];
    EXPECT_EQ(report[0], 0) << "report " << r;
    for (int i = 0; i < HID_REPORT_DATA_SIZE; ++i) {
      // For 130 bytes the third report starts at 128: i = 1 gives 129, the last frame byte, and
      // from i = 2 on the filling 0xFF is expected. The data sits one place further on in the
      // report, behind the report number.
      const int at = r * HID_REPORT_DATA_SIZE + i;
      const std::uint8_t expected = at < c.length ? frame[static_cast<std::size_t>(at)] : 0xFF;
      ASSERT_EQ(report[static_cast<std::size_t>(i + 1)], expected) << "report " << r << " byte " << i;
    }
  }
  // All reports of a frame share one handle. When nothing was written the body does not run, so
  // front() is not reached on an empty list.
  for (HidHandle handle : platform.writeHandles) EXPECT_EQ(handle, platform.writeHandles.front());
}

INSTANTIATE_TEST_SUITE_P(Lengths, FrameSplitTest,
                         ::testing::Values(SplitCase{0, 0}, SplitCase{-1, 0}, SplitCase{-64, 0},
                                           SplitCase{1, 1}, SplitCase{64, 1}, SplitCase{65, 2},
                                           SplitCase{130, 3}, SplitCase{1000, 16}));

TEST_F(HidDeviceTest, OnlyTheLastReportsOutcomeCountsAndAFailureStopsNothing) {
  OpenUnit();
  const std::vector<std::uint8_t> frame = Frame(130);

  // Writes are counted from 0 across frames: this frame makes writes 0, 1 and 2, the next one 3, 4
  // and 5. The first two fail here, yet the third is still sent and its success alone makes the
  // result 1. Failed writes are recorded too, hence three reports.
  platform.failingWrites = {0, 1};
  EXPECT_EQ(device.WriteFrame(frame.data(), 130), 1);
  EXPECT_EQ(platform.writtenReports.size(), 3u);

  platform.failingWrites = {5};  // the last report of the second frame
  EXPECT_EQ(device.WriteFrame(frame.data(), 130), 0);
  EXPECT_EQ(platform.writtenReports.size(), 6u);
}

// --- The state table: no platform call unless attached ---------------------

TEST_F(HidDeviceTest, MakesNoTransferCallUnlessAttached) {
  const std::vector<std::uint8_t> frame = Frame(10);
  // Has room for a whole report, so a 0 from ReadReport comes from the state and not from the
  // capacity.
  std::array<std::uint8_t, 245> buffer{};
  // Clears the log first, so that the calls of an earlier open or close do not count. WakeReader
  // returns nothing; the empty log is its only evidence.
  const auto expectNoCall = [&](const char* when) {
    platform.calls.clear();
    EXPECT_EQ(device.IsAttached(), 0) << when;
    EXPECT_EQ(device.WriteFrame(frame.data(), 10), 0) << when;
    EXPECT_EQ(device.ReadReport(buffer.data(), 245), 0) << when;
    device.WakeReader();
    EXPECT_TRUE(platform.calls.empty()) << when;
  };

  expectNoCall("before OpenDevice");

  platform.interfaces = {KEYBOARD};
  EXPECT_EQ(device.OpenDevice(UNIT_VID, UNIT_PID), 0);
  expectNoCall("after a failed OpenDevice");

  // The same device opens after a failed attempt, so the failure leaves nothing that blocks a
  // later one.
  OpenUnit();
  device.CloseDevice();
  expectNoCall("after CloseDevice");
}

TEST_F(HidDeviceTest, WakeReaderWakesTheHandleTheReadsGoThrough) {
  OpenUnit();
  std::array<std::uint8_t, 64> buffer{};
  device.ReadReport(buffer.data(), 64);
  device.WakeReader();
  // Without this, two empty lists would compare equal below and the test would pass without any
  // read or wake.
  ASSERT_EQ(platform.readHandles.size(), 1u);
  EXPECT_EQ(platform.wokenHandles, platform.readHandles);
}

TEST_F(HidDeviceTest, CloseDeviceClosesBothHandlesOnceAndTwiceIsHarmless) {
  OpenUnit();
  device.CloseDevice();
  EXPECT_EQ(device.IsAttached(), 0);
  EXPECT_TRUE(platform.liveHandles.empty());

  // From here the log shows the second close alone; it must not reach the platform with handles
  // already given back.
  platform.calls.clear();
  device.CloseDevice();
  EXPECT_TRUE(platform.calls.empty());
  EXPECT_EQ(platform.badCloses, 0);
}

TEST(HidDeviceLifetime, DestructionClosesAnOpenUnit) {
  FakeHidPlatform platform;
  platform.interfaces = {UnitAt("/dev/hidraw0")};
  {
    // The inner scope ends the device while the platform lives on, so its handles can be counted
    // after the destructor.
    CHidDevice device(platform);
    ASSERT_EQ(device.OpenDevice(UNIT_VID, UNIT_PID), 1);
    EXPECT_EQ(platform.liveHandles.size(), 2u);
  }
  EXPECT_TRUE(platform.liveHandles.empty());
  EXPECT_EQ(platform.badCloses, 0);
}

// No CloseDevice comes between the two opens. If the first pair were kept, four handles would be
// live instead of two.
TEST_F(HidDeviceTest, ASecondOpenDeviceReleasesTheFirstsHandles) {
  OpenUnit();
  ASSERT_EQ(device.OpenDevice(UNIT_VID, UNIT_PID), 1);
  EXPECT_EQ(platform.liveHandles.size(), 2u);
  EXPECT_EQ(platform.badCloses, 0);
}

TEST(HidDeviceUnavailable, NeverOpensAndNeverCallsThePlatform) {
  FakeHidPlatform platform;
  platform.available = false;
  platform.interfaces = {UnitAt("/dev/hidraw0")};
  CHidDevice device(platform);
  // The device asks IsAvailable while it is constructed and keeps the answer, so that call is
  // dropped here; after it, even OpenDevice must leave the log empty.
  platform.calls.clear();

  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(device.OpenDevice(UNIT_VID, UNIT_PID), 0);
    EXPECT_EQ(device.GetOpenOutcome(), HidOpenOutcome::NoHidSupport);
  }
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_EQ(device.WriteFrame(buffer.data(), 64), 0);
  EXPECT_EQ(device.ReadReport(buffer.data(), 64), 0);
  device.CloseDevice();
  EXPECT_EQ(device.IsAttached(), 0);
  EXPECT_TRUE(platform.calls.empty());
}

// --- Finding the unit -------------------------------------------------------

TEST_F(HidDeviceTest, OpensTheFirstMatchTwiceAndNeverOpensOtherDevices) {
  platform.interfaces = {KEYBOARD, UnitAt("/dev/hidraw5"), SECURITY_KEY, UnitAt("/dev/hidraw6")};

  EXPECT_EQ(device.OpenDevice(UNIT_VID, UNIT_PID), 1);
  EXPECT_EQ(device.IsAttached(), 1);
  EXPECT_EQ(device.GetOpenOutcome(), HidOpenOutcome::Opened);
  EXPECT_EQ(device.GetOpenError(), "");
  // The whole order is fixed: LockUnit comes after the listing and before the first open, and the
  // same path is opened twice. The second unit, at hidraw6, is not touched.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"IsAvailable", "Enumerate", "LockUnit",
                                                      "Open /dev/hidraw5", "Open /dev/hidraw5"}));

  // Writes go through the first handle, reads through the second.
  const std::vector<std::uint8_t> frame = Frame(3);
  std::array<std::uint8_t, 64> buffer{};
  device.WriteFrame(frame.data(), 3);
  device.ReadReport(buffer.data(), 64);
  ASSERT_EQ(platform.writeHandles.size(), 1u);
  ASSERT_EQ(platform.readHandles.size(), 1u);
  EXPECT_NE(platform.writeHandles[0], platform.readHandles[0]);
  EXPECT_EQ(platform.liveHandles, (std::set<HidHandle>{platform.writeHandles[0], platform.readHandles[0]}));
}

struct SearchCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits only.
  const char* name;
  std::vector<HidInterfaceInfo> interfaces;
  // Maps a path to the reason its open fails with.
  std::map<std::string, std::string> unopenable;
  int attached;
  HidOpenOutcome outcome;
  // The path and reason of the first unit that failed to open, as "path: reason"; empty when no
  // unit was found or when one opened in the end.
  const char* error;
  // Successful opens only: a path that refused does not appear, and a unit that opened appears
  // twice, once per handle.
  std::vector<std::string> opened;
};

class UnitSearchTest : public HidDeviceTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(UnitSearchTest, EndsAsExpectedAndLeavesNoHandleBehind) {
  const SearchCase& c = GetParam();
  platform.interfaces = c.interfaces;
  platform.unopenable = c.unopenable;

  EXPECT_EQ(device.OpenDevice(UNIT_VID, UNIT_PID), c.attached);
  EXPECT_EQ(device.IsAttached(), c.attached);
  EXPECT_EQ(device.GetOpenOutcome(), c.outcome);
  EXPECT_EQ(device.GetOpenError(), c.error);
  EXPECT_EQ(platform.openedPaths, c.opened);
  // Holds for the failing cases as well, where a handle left open would show as a count above 0.
  EXPECT_EQ(platform.liveHandles.size(), c.attached == 1 ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnitSearchTest,
    ::testing::Values(
        SearchCase{"NothingPresent", {}, {}, 0, HidOpenOutcome::NoUnitPresent, "", {}},
        SearchCase{
            "OnlyOtherDevices", {KEYBOARD, SECURITY_KEY}, {}, 0, HidOpenOutcome::NoUnitPresent, "", {}},
        SearchCase{"SameVendorOtherProduct",
                   {{"/dev/hidraw3", UNIT_VID, UNIT_PID + 1}},
                   {},
                   0,
                   HidOpenOutcome::NoUnitPresent,
                   "",
                   {}},
        SearchCase{"UnopenableUnit",
                   {KEYBOARD, UnitAt("/dev/hidraw4")},
                   {{"/dev/hidraw4", "Permission denied"}},
                   0,
                   HidOpenOutcome::UnitNotOpenable,
                   "/dev/hidraw4: Permission denied",
                   {}},
        SearchCase{"FirstFailureIsKept",
                   {UnitAt("/dev/hidraw4"), UnitAt("/dev/hidraw5")},
                   {{"/dev/hidraw4", "Permission denied"}, {"/dev/hidraw5", "No such device"}},
                   0,
                   HidOpenOutcome::UnitNotOpenable,
                   "/dev/hidraw4: Permission denied",
                   {}},
        SearchCase{"UnopenableUnitPassedOver",
                   {UnitAt("/dev/hidraw4"), UnitAt("/dev/hidraw5")},
                   {{"/dev/hidraw4", "Device or resource busy"}},
                   1,
                   HidOpenOutcome::Opened,
                   "",
                   {"/dev/hidraw5", "/dev/hidraw5"}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

TEST_F(HidDeviceTest, AnInterfaceWhoseReadHandleFailsIsPassedOverWithoutALeak) {
  platform.interfaces = {UnitAt("/dev/hidraw4"), UnitAt("/dev/hidraw5")};
  // Opens are counted from 0: 0 is hidraw4's write handle, which succeeds, 1 its read handle,
  // which fails, then 2 and 3 both open hidraw5. Three opens succeed but two handles stay live, so
  // hidraw4's write handle was closed on the way.
  platform.failingOpenCall = 1;  // the read handle of the first unit

  EXPECT_EQ(device.OpenDevice(UNIT_VID, UNIT_PID), 1);
  EXPECT_EQ(platform.openedPaths, (std::vector<std::string>{"/dev/hidraw4", "/dev/hidraw5", "/dev/hidraw5"}));
  EXPECT_EQ(platform.liveHandles.size(), 2u);
  EXPECT_EQ(platform.badCloses, 0);
}

TEST_F(HidDeviceTest, AUnitWithoutAWriteHandleIsAttachedButWritesNothing) {
  platform.interfaces = {UnitAt("/dev/hidraw4")};
  // The read handle alone decides whether a unit counts as attached. Without a write handle
  // WriteFrame returns 0 and hands the platform no report, and closing must not try to close the
  // handle that is absent.
  platform.failingOpenCall = 0;  // the write handle

  EXPECT_EQ(device.OpenDevice(UNIT_VID, UNIT_PID), 1);
  const std::vector<std::uint8_t> frame = Frame(10);
  EXPECT_EQ(device.WriteFrame(frame.data(), 10), 0);
  EXPECT_TRUE(platform.writtenReports.empty());
  device.CloseDevice();
  EXPECT_TRUE(platform.liveHandles.empty());
  EXPECT_EQ(platform.badCloses, 0);
}

// --- Reading reports --------------------------------------------------------

struct ReadCase {
  const char* name;
  bool reportArrives;
  // Used only when a report arrives; the time-out case queues nothing.
  int platformResult;
  int capacity;
  int expected;
};

class ReadReportTest : public HidDeviceTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadReportTest, ReturnsOnly0Or64AndTouchesTheDestinationOnlyFor64) {
  OpenUnit();
  const ReadCase& c = GetParam();
  // 0xA5 is the byte the fake fills the report with, unlike the 0x11 already in the buffer, so
  // each byte shows whether it was written.
  if (c.reportArrives) platform.reads.push_back({c.platformResult, 0xA5});
  std::array<std::uint8_t, 300> buffer;
  buffer.fill(0x11);

  EXPECT_EQ(device.ReadReport(buffer.data(), c.capacity), c.expected);

  for (std::size_t i = 0; i < buffer.size(); ++i) {
    // For a result of 64 exactly the first 64 bytes change, even where the capacity passed is
    // 100000. For a result of 0 nothing does, although the platform may have reported 10 or 65
    // bytes.
    const std::uint8_t expected = c.expected == 64 && i < 64 ? 0xA5 : 0x11;
    ASSERT_EQ(buffer[i], expected) << "byte " << i;
  }
  // Whatever the platform was asked, it waited the read time-out.
  for (const std::string& call : platform.calls) EXPECT_EQ(call, "Read 100");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadReportTest,
                         ::testing::Values(ReadCase{"Report", true, 64, 245, 64},
                                           ReadCase{"ExactCapacity", true, 64, 64, 64},
                                           ReadCase{"CapacityIgnoredWhenLarger", true, 64, 100000, 64},
                                           ReadCase{"TimeOut", false, 0, 245, 0},
                                           ReadCase{"ShortReport", true, 10, 245, 0},
                                           ReadCase{"PlatformError", true, -1, 245, 0},
                                           ReadCase{"OverlongCount", true, 65, 245, 0},
                                           ReadCase{"TooSmallDestination", true, 64, 63, 0},
                                           ReadCase{"NegativeCapacity", true, 64, -1, 0}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST_F(HidDeviceTest, ATooSmallDestinationTakesNoReportFromTheUnit) {
  OpenUnit();
  platform.reads.push_back({64, 0x42});
  std::array<std::uint8_t, 64> buffer{};
  // The capacity is checked before the platform is asked. Reading first would use up the queued
  // report, and the next read could not return its 0x42.
  EXPECT_EQ(device.ReadReport(buffer.data(), 32), 0);
  EXPECT_TRUE(platform.calls.empty());
  EXPECT_EQ(device.ReadReport(buffer.data(), 64), 64);
  EXPECT_EQ(buffer[0], 0x42);
}

TEST_F(HidDeviceTest, AUnitUnpluggedWhileAttachedStaysAttachedUntilClosed) {
  OpenUnit();
  platform.unplugged = true;
  const std::vector<std::uint8_t> frame = Frame(70);
  std::array<std::uint8_t, 64> buffer;
  buffer.fill(0x33);

  EXPECT_EQ(device.IsAttached(), 1);
  EXPECT_EQ(device.ReadReport(buffer.data(), 64), 0);
  EXPECT_EQ(device.WriteFrame(frame.data(), 70), 0);
  // Asked again after the failed transfers, since a failing read or write must not detach the
  // device; only closing it does here.
  EXPECT_EQ(device.IsAttached(), 1);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0x33; }));

  device.CloseDevice();
  EXPECT_EQ(device.IsAttached(), 0);
  EXPECT_TRUE(platform.liveHandles.empty());
}

}  // namespace
