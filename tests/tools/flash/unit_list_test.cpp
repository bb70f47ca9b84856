// The units a single run sees: the listing of --list, one line a unit with
// each string quoted so that it reads back, and the one unit a run takes,
// over a rack of virtual units.
#include "tools/flash/units/unit_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "emulator/virtual_unit_rack.h"
#include "hid/hid_platform.h"
#include "line/verdict/exit_status.h"

namespace {

using testing::HasSubstr;

// Checks how a unit's fields are written on one line and which unit a choice settles on. The first
// test fills the fields by hand and compares the whole line. The second hands choices to PinUnit
// over racks of virtual units, then reads back the path, the failure and what was written to the
// stream.
TEST(UnitList, ALineQuotesWhatTheUnitCallsItselfSoThatItReadsBack) {
  HidInterfaceInfo unit("/dev/hidraw3", KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID);
  unit.usbPort = "1-2";
  unit.serialNumber = R"(A"1\)";
  unit.product = "Kelvox";
  EXPECT_EQ(UnitLine(unit),
            R"(/dev/hidraw3  port 1-2  serial "A\"1\\"  manufacturer ""  product "Kelvox"  release 0.00)");
}

TEST(PinUnit, RefusesToGuessAndSaysWhatIsThere) {
  VirtualUnitRack rack(2, {});
  const struct {
    UnitChoice choice;
    FlashExit failure;  // NoVerdict: pinned
    const char* path;
    const char* said;
  } cases[] = {
      {{UnitChoice::By::Nothing, ""}, FlashExit::Usage, "", "found 2 units; choose one with --serial TEXT"},
      {{UnitChoice::By::Serial, "VIRTUAL-0009"},
       FlashExit::NoUnit,
       "",
       "no unit matches --serial VIRTUAL-0009; the units attached:\n  virtual:kelvox-unit-1  port virtual"},
      {{UnitChoice::By::Serial, "VIRTUAL-0002"}, FlashExit::NoVerdict, "virtual:kelvox-unit-2", ""},
      {{UnitChoice::By::Device, "virtual:kelvox-unit-1"}, FlashExit::NoVerdict, "virtual:kelvox-unit-1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice.text);
    std::ostringstream err;
    const PinnedUnit pinned = PinUnit(rack, c.choice, err);
    EXPECT_EQ(pinned.platform == nullptr, c.failure != FlashExit::NoVerdict);
    // The failure is compared only when no platform came back.
    if (pinned.platform == nullptr) {
      EXPECT_EQ(pinned.failure, c.failure);
    }
    EXPECT_EQ(pinned.path, c.path);
    // An empty said is found in any text, so rows that pin a unit ask nothing of the messages.
    EXPECT_THAT(err.str(), HasSubstr(c.said));
    if (pinned.platform != nullptr) {
      // The rack has two units, yet the pinned platform must list one.
      EXPECT_EQ(pinned.platform->Enumerate().size(), 1U);
    }
  }
  VirtualUnitRack single(1, {});
  std::ostringstream err;
  EXPECT_EQ(PinUnit(single, {}, err).path, "virtual:kelvox-unit-1");
}

}  // namespace
