// The window on a bench with several units: it keeps to the first one
// listed, and its log says how many it saw and which it opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "emulator/bootloader_model.h"
#include "emulator/virtual_unit_rack.h"
#include "tests/app/updater_harness.h"

namespace {

using testing::Contains;
using testing::Not;

// Runs a whole update against a rack of three and checks it from both ends: the log must name the
// opened unit, and the units' own request counters must show which one was spoken to.
TEST(UpdaterSeveralUnits, OpensTheFirstListedSaysSoAndLeavesTheOthersUntouched) {
  const FirmwareFile firmware = WriteFirmware("several.hex", {.size = 4 * 1024, .seed = 5});
  VirtualUnitRack rack(3, {});
  UpdaterHarness harness;
  const UpdaterRecord record = harness.Run(rack, firmware.path);

  const auto opened = std::find(record.lines.begin(), record.lines.end(), "Device opened successfully");
  ASSERT_NE(opened, record.lines.end());
  // Stops the test when the opening line is the last one, since the next check would then
  // dereference the end iterator.
  ASSERT_NE(opened + 1, record.lines.end());
  EXPECT_EQ(*(opened + 1), "3 units found; opened virtual:kelvox-unit-1");
  EXPECT_THAT(record.lines, Contains("Verification successfull"));
  EXPECT_GT(rack.Unit(0).Model().RequestsReceived(), 0);
  // Even one request to a unit that was not opened fails here.
  EXPECT_EQ(rack.Unit(1).Model().RequestsReceived(), 0);
  EXPECT_EQ(rack.Unit(2).Model().RequestsReceived(), 0);
}

// The opening line is required first, so an empty log cannot pass the loop below, which finds
// nothing wrong when there are no lines.
TEST(UpdaterSeveralUnits, WithOneUnitTheLogSaysNothingOfACount) {
  const FirmwareFile firmware = WriteFirmware("single.hex", {.size = 4 * 1024, .seed = 5});
  VirtualUnitRack rack(1, {});
  UpdaterHarness harness;
  const UpdaterRecord record = harness.Run(rack, firmware.path);
  EXPECT_THAT(record.lines, Contains("Device opened successfully"));
  for (const std::string& line : record.lines) EXPECT_THAT(line, Not(testing::HasSubstr("units found")));
}

}  // namespace
