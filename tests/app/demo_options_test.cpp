// The demo's fault options, through the real window and link on the
// headless host: each gives the failure box it promises, and they exclude
// each other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "app/demo_options.h"
#include "tests/app/updater_harness.h"

namespace {

// One run of the updater: the options given to ParseDemoOptions and the exact text of the box it
// must end in.
struct DemoFaultCase {
  const char* name;
  std::vector<const char*> arguments;
  const char* box;
};

TEST(DemoOptions, EachFaultEndsInItsBox) {
  const FirmwareFile firmware = WriteFirmware("demo.hex", {.size = 2048});
  // The case without options is the control: it shows that the same file updates normally, so the
  // other boxes come from the fault.
  const DemoFaultCase cases[] = {
      {"none", {}, "Update Success"},
      {"bad flash", {"--bad-flash"}, "Verification failed"},
      {"no unit", {"--no-unit"}, "Device opened failed"},
  };
  for (const DemoFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    DemoOptions options;
    std::string error;
    ASSERT_TRUE(ParseDemoOptions(c.arguments, options, &error)) << error;
    // Built anew for each case from its own options, so flash contents and faults do not carry
    // over to the next.
    VirtualUnit unit(options.unit);
    UpdaterHarness harness;
    const UpdaterRecord record = harness.Run(unit, firmware.path);
    // Exactly one box is expected, and the assertion stops the test before boxes[0] is read from
    // an empty list.
    ASSERT_EQ(record.boxes.size(), 1u);
    EXPECT_EQ(record.boxes[0].text, c.box);
  }
}

TEST(DemoOptions, SilentFromTakesTheFirstRequestLeftUnanswered) {
  struct Case {
    std::vector<const char*> arguments;
    bool taken;
    int silentFrom;
  };
  // The number must be at least 1 and fill the whole argument, so "12x" is refused and not read as
  // 12. In refused rows silentFrom is a filler that is not compared.
  const Case cases[] = {
      {{"--silent-from", "1"}, true, 1},    {{"--silent-from", "200"}, true, 200},
      {{"--silent-from", "0"}, false, 0},   {{"--silent-from", "-3"}, false, 0},
      {{"--silent-from", "12x"}, false, 0}, {{"--silent-from", ""}, false, 0},
  };
  for (const Case& c : cases) {
    DemoOptions options;
    std::string error;
    EXPECT_EQ(ParseDemoOptions(c.arguments, options, &error), c.taken) << c.arguments[1];
    if (c.taken) {
      EXPECT_EQ(options.unit.faults.silentFromRequest, c.silentFrom);
    }
  }
}

TEST(DemoOptions, TakeOneFaultAtMost) {
  const std::vector<const char*> twoFaults[] = {
      {"--silent", "--bad-flash"}, {"--bad-flash", "--no-unit"}, {"--no-unit", "--silent"}};
  // Three options make three pairs, and each pair is tried once. All must give the same message,
  // whichever two options clash.
  for (const std::vector<const char*>& arguments : twoFaults) {
    DemoOptions options;
    std::string error;
    EXPECT_FALSE(ParseDemoOptions(arguments, options, &error));
    EXPECT_EQ(error, "one of --silent, --bad-flash and --no-unit at most");
  }
}

}  // namespace
