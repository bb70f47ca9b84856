// Choosing a unit: the options that name one, refused as a table, and the
// filter that shows the link the chosen unit alone, over a rack of real
// virtual units.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "emulator/bootloader_model.h"
#include "emulator/virtual_unit_rack.h"
#include "hid/hid_device.h"
#include "line/batch/unit_batch.h"
#include "line/children/handed_node.h"
#include "line/units/unit_choice.h"
#include "tools/flash/options/flash_options.h"

namespace {

using testing::HasSubstr;

// The arguments start at the first option, with no program name before them. The parser gets a
// pointer and a count into the vector, so the vector has to live through the call, as a temporary
// written at the call does.
ParsedArguments Parse(const std::vector<const char*>& arguments) {
  return ParseFlashArguments({arguments.data(), arguments.size()});
}

// Messages are matched as substrings, so a row may stop early, as the one ending in (N=KIND does.
// The counts 0 and 33 sit just outside the allowed 1 to 32, and the fault 5=silent is refused
// because the rack given with it has only 4 units.
TEST(UnitChoiceOptions, BadChoicesAreRefusedWithWhatIsWrong) {
  const struct {
    std::vector<const char*> arguments;
    const char* message;
  } cases[] = {
      {{"--port", "virtual"}, "bad --port 'virtual'"},
      {{"--port", "1-"}, "bad --port '1-'"},
      {{"--port", "1-2..3"}, "bad --port '1-2..3'"},
      {{"--port", "usb1"}, "bad --port 'usb1'"},
      {{"--device", "hidraw3"}, "bad --device 'hidraw3'"},
      {{"--serial="}, "option --serial needs a value"},
      {{"--device", "/dev/hidraw3", "--serial", "A1"},
       "options --device and --serial cannot be given together"},
      {{"--port", "1-2", "--device", "/dev/hidraw3"}, "options --device and --port cannot be given together"},
      {{"--serial", "A1", "--serial", "A2"}, "option --serial given twice"},
      {{"--virtual-unit", "--serial", "VIRTUAL-0001"}, "--virtual-unit is one (try --virtual-units N)"},
      {{"--virtual-units", "0"}, "bad --virtual-units '0' (a number from 1 to 32)"},
      {{"--virtual-units", "33"}, "bad --virtual-units '33'"},
      {{"--virtual-units", "2x"}, "bad --virtual-units '2x'"},
      {{"--virtual-units", "2", "--virtual-unit"},
       "--virtual-unit and --virtual-units cannot be given together"},
      {{"--list", "-q"}, "option --list cannot be given with --quiet"},
      {{"--virtual-unit", "--virtual-faults", "1=silent"}, "option --virtual-faults needs --virtual-units"},
      {{"--virtual-units", "4", "--virtual-faults", "5=silent"}, "bad --virtual-faults '5=silent' (N=KIND"},
      {{"--virtual-units", "4", "--virtual-faults", "2=loud"}, "bad --virtual-faults '2=loud'"},
      {{"--virtual-units", "4", "--virtual-faults", "2"}, "bad --virtual-faults '2'"},
      {{"--virtual-units", "4", "--virtual-faults", "1=silent,"}, "bad --virtual-faults '1=silent,'"},
      {{"--list", "--dry-run"}, "option --list cannot be given with --dry-run"},
      {{"--list", "--firmware", "a.hex"}, "option --list cannot be given with --firmware"},
      {{"--list", "--virtual-units", "2", "--save-flash", "f"},
       "option --list cannot be given with --save-flash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(Parse(c.arguments).error, HasSubstr(c.message));
  }
}

// A sound choice comes out as a kind and its text as typed: --port 1-2.3 and --port=3-1 are both
// read, and the space in the serial A 1 stays. Without a choosing option the kind is Nothing and
// the text empty.
TEST(UnitChoiceOptions, SoundChoicesAreKept) {
  const struct {
    std::vector<const char*> arguments;
    UnitChoice::By by;
    const char* text;
  } cases[] = {
      {{"--port", "1-2.3"}, UnitChoice::By::Port, "1-2.3"},
      {{"--port=3-1"}, UnitChoice::By::Port, "3-1"},
      {{"--device", "/dev/hidraw3"}, UnitChoice::By::Device, "/dev/hidraw3"},
      {{"--serial", "A 1"}, UnitChoice::By::Serial, "A 1"},
      {{"--virtual-units", "3", "--device", "virtual:kelvox-unit-2"},
       UnitChoice::By::Device,
       "virtual:kelvox-unit-2"},
      {{"--list", "--json"}, UnitChoice::By::Nothing, ""},
  };
  for (const auto& c : cases) {
    const ParsedArguments parsed = Parse(c.arguments);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.choice.by, c.by);
    EXPECT_EQ(parsed.options.choice.text, c.text);
  }
  // A count of 3 also turns virtualUnit on, though --virtual-unit was not given and would be
  // refused beside it.
  const ParsedArguments rack = Parse({"--virtual-units", "3", "--usb-timing"});
  EXPECT_EQ(rack.error, "");
  EXPECT_EQ(rack.options.virtualUnits, 3);
  EXPECT_TRUE(rack.options.virtualUnit);
}

HidInterfaceInfo Listed(const char* path, const char* port, const char* serial) {
  HidInterfaceInfo listed(path, KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID);
  listed.usbPort = port;
  listed.serialNumber = serial;
  return listed;
}

TEST(UnitChoiceMatch, NamesTheUnitByNodePortOrSerial) {
  // The text 1-2.3 is the port of one listing and the serial of the other, whose port is empty. A
  // match that looked at both fields, whatever the option, would take both units.
  const HidInterfaceInfo hub = Listed("/dev/hidraw3", "1-2.3", "A1");
  const HidInterfaceInfo uhid = Listed("/dev/hidraw4", "", "1-2.3");
  // The whole text has to agree, case included: /dev/hidraw does not match /dev/hidraw3, nor a1
  // the serial A1. The kind Nothing matches both listings, so a run without a choice filters
  // nothing out.
  const struct {
    UnitChoice choice;
    bool hub;
    bool uhid;
  } cases[] = {
      {{UnitChoice::By::Device, "/dev/hidraw3"}, true, false},
      {{UnitChoice::By::Device, "/dev/hidraw"}, false, false},
      {{UnitChoice::By::Port, "1-2.3"}, true, false},  // a serial that reads like a port is no port
      {{UnitChoice::By::Port, "1-2"}, false, false},   // the hub is not the unit behind it
      {{UnitChoice::By::Serial, "A1"}, true, false},
      {{UnitChoice::By::Serial, "a1"}, false, false},
      {{UnitChoice::By::Serial, "1-2.3"}, false, true},
      {{UnitChoice::By::Nothing, ""}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ChoiceOption(c.choice) + " " + c.choice.text);
    EXPECT_EQ(ChoiceMatches(c.choice, hub), c.hub);
    EXPECT_EQ(ChoiceMatches(c.choice, uhid), c.uhid);
  }
}

TEST(ChosenUnitPlatform, TheTransportOpensTheChosenUnitAndNoOtherHearsARequest) {
  // The chosen unit is the middle one of three, so a filter that took the first or the last would
  // fail here.
  VirtualUnitRack rack(3, {});
  ChosenUnitPlatform chosen(rack, {UnitChoice::By::Serial, "VIRTUAL-0002"});
  const std::vector<HidInterfaceInfo> listed = chosen.Enumerate();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed.front().path, "virtual:kelvox-unit-2");

  CHidDevice device(chosen);
  // OpenDevice is given only the vendor and product; the serial acts through the platform the
  // device was built on. The count of units found is therefore 1, from the filtered listing, and
  // not the rack's 3.
  ASSERT_EQ(device.OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID), 1);
  EXPECT_EQ(device.GetUnitsFound(), 1);
  EXPECT_EQ(device.GetOpenedPath(), "virtual:kelvox-unit-2");
  // SOH, the packet 01 21 10, then EOT. The packet's 01 and 10 are control values, so each travels
  // with a DLE (10) before it: 10 01, 21, 10 10.
  const std::uint8_t versionFrame[] = {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04};
  EXPECT_NE(device.WriteFrame(versionFrame, sizeof versionFrame), 0);
  device.CloseDevice();
  // Unit() counts from zero and the node names from one, so virtual:kelvox-unit-2 is Unit(1). The
  // zeros on either side show that neither neighbour got the frame.
  EXPECT_EQ(rack.Unit(0).Model().RequestsReceived(), 0);
  EXPECT_EQ(rack.Unit(1).Model().RequestsReceived(), 1);
  EXPECT_EQ(rack.Unit(2).Model().RequestsReceived(), 0);
}

// A child is told the options that apply to its one unit, as the parent was
// given them; read back, they are the parent's with that unit chosen, and
// the line's release as its pin.
TEST(ChildArgumentsTest, ReadBackAreTheParentsOptionsWithTheUnitChosen) {
  const std::vector<std::vector<const char*>> parents = {
      {"--all", "--firmware", "a.hex"},
      {"--all", "--dry-run", "--report", "r.jsonl", "--expect-sha256",
       "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789"},
      {"--continuous", "--virtual-units", "4", "--usb-timing", "--virtual-fault", "bad-flash",
       "--virtual-flash", "f.bin"},
      {"--all", "--virtual-units", "2", "--virtual-fault", "silent", "--report", "r.jsonl"},
      {"--continuous", "--virtual-units", "8", "--virtual-faults", "3=silent,7=bad-flash"},
  };
  // This differs from the hash in the second parent's --expect-sha256, so the check on
  // expectSha256 shows that the line's release replaces the parent's own value, and is set where
  // the parent gave none.
  const std::string release = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // A unit's node, or a spare's, which reads it from its input.
  for (const std::string node : {"/dev/hidraw7", HANDED_NODE}) {
    for (const auto& arguments : parents) {
      const ParsedArguments parent = Parse(arguments);
      ASSERT_EQ(parent.error, "") << arguments.front();
      const std::vector<std::string> childArguments =
          ChildArguments(parent.options, "/abs/a.hex", release, node);
      // These pointers lead into childArguments, whose strings must stay alive and unchanged until
      // Parse returns.
      std::vector<const char*> texts;
      texts.reserve(childArguments.size());
      for (const std::string& argument : childArguments) texts.push_back(argument.c_str());
      const ParsedArguments child = Parse(texts);
      ASSERT_EQ(child.error, "") << testing::PrintToString(childArguments);
      const FlashOptions& p = parent.options;
      const FlashOptions& c = child.options;
      EXPECT_EQ(c.firmwarePath, "/abs/a.hex");
      EXPECT_EQ(c.choice.by, UnitChoice::By::Device);
      EXPECT_EQ(c.choice.text, node);
      EXPECT_EQ(c.eventsFd, UnitChildren::EVENTS_FD);
      // The options that make the parent run many units, wait or list must not be passed down: a
      // child has one named unit to flash.
      EXPECT_FALSE(c.allUnits || c.continuous || c.wait || c.listUnits);
      EXPECT_EQ(c.dryRun, p.dryRun);
      EXPECT_EQ(c.reportPath, p.reportPath);
      EXPECT_EQ(c.expectSha256, release);
      // The child keeps the full rack size although it flashes one unit. With 8 units and the
      // faults 3=silent,7=bad-flash, a count cut to 1 would put both fault numbers out of range
      // and get the child's arguments refused.
      EXPECT_EQ(c.virtualUnits, p.virtualUnits);
      EXPECT_EQ(c.virtualUnit, p.virtualUnit);
      EXPECT_EQ(c.usbTiming, p.usbTiming);
      EXPECT_EQ(c.virtualFault, p.virtualFault);
      EXPECT_EQ(c.virtualFaultsAt, p.virtualFaultsAt);
      EXPECT_EQ(c.virtualFlashPath, p.virtualFlashPath);
    }
  }
}

}  // namespace
