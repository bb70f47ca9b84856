// kelvox-flash's command line read into its options: each short option is
// its long one, grouped or not, the firmware file as an argument, --wait
// with a space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/flash/options/flash_options.h"

namespace {

ParsedArguments Parse(const std::vector<const char*>& arguments) {
  return ParseFlashArguments({arguments.data(), arguments.size()});
}

// The options as one comparable text, so that two command lines can be
// told to read the same.
std::string Shown(const FlashOptions& o) {
  return std::to_string(static_cast<int>(o.action)) + "|" + o.firmwarePath + "|" + std::to_string(o.dryRun) +
         "|" + std::to_string(o.wait) + "|" + (o.waitLimit ? std::to_string(o.waitLimit->count()) : "-") +
         "|" + std::to_string(o.listUnits) + "|" + std::to_string(o.listJson) + "|" +
         std::to_string(static_cast<int>(o.choice.by)) + o.choice.text + "|" + std::to_string(o.quiet) + "|" +
         std::to_string(o.json) + "|" + std::to_string(o.verbosity) + "|" + o.logPath + "|" +
         std::to_string(static_cast<int>(o.progress));
}

TEST(FlashOptions, EachShortOptionAndTheFileArgumentReadAsTheirLongForms) {
  const struct {
    std::vector<const char*> given;
    std::vector<const char*> same;
  } cases[] = {
      {{"new.hex"}, {"--firmware", "new.hex"}},
      {{"-f", "new.hex"}, {"--firmware=new.hex"}},
      {{"--", "-odd.hex"}, {"--firmware=-odd.hex"}},
      {{"-n", "new.hex"}, {"--dry-run", "--firmware", "new.hex"}},
      {{"-w"}, {"--wait"}},
      {{"--wait", "60"}, {"--wait=60"}},
      {{"-w", "60", "new.hex"}, {"--wait=60", "--firmware", "new.hex"}},
      {{"-l"}, {"--list"}},
      {{"-l", "--json"}, {"--list", "--json"}},
      {{"-d", "/dev/hidraw3"}, {"--device", "/dev/hidraw3"}},
      {{"-p", "1-2.3"}, {"--port", "1-2.3"}},
      {{"-s", "A1"}, {"--serial", "A1"}},
      {{"-q"}, {"--quiet"}},
      {{"-v"}, {"--verbose"}},
      {{"-vv"}, {"-v", "--verbose"}},
      {{"-V"}, {"--version"}},
      {{"-h"}, {"--help"}},
      {{"--json", "--progress=none"}, {"--progress", "none", "--json"}},
      // Grouped, as the tools users know take them.
      {{"-nq", "new.hex"}, {"--dry-run", "--quiet", "--firmware", "new.hex"}},
      {{"-vvn"}, {"-v", "-v", "--dry-run"}},
      {{"-lw"}, {"--list", "--wait"}},
      {{"-nw60"}, {"--dry-run", "--wait=60"}},
      {{"-nfnew.hex"}, {"--dry-run", "--firmware", "new.hex"}},
      {{"-nf", "new.hex"}, {"--dry-run", "--firmware", "new.hex"}},
      {{"-qs", "A1"}, {"--quiet", "--serial", "A1"}},
  };
  for (const auto& c : cases) {
    const ParsedArguments given = Parse(c.given);
    const ParsedArguments same = Parse(c.same);
    SCOPED_TRACE(std::string(c.given.front()));
    EXPECT_EQ(given.error, "");
    EXPECT_EQ(same.error, "");
    EXPECT_EQ(Shown(given.options), Shown(same.options));
  }
  const FlashOptions traced = Parse({"-vv", "--log", "trace.txt", "--progress=lines"}).options;
  EXPECT_EQ(traced.verbosity, 2);
  EXPECT_EQ(traced.logPath, "trace.txt");
  EXPECT_EQ(traced.progress, ProgressStyle::Lines);
  EXPECT_TRUE(Parse({"--json"}).options.json);
  EXPECT_FALSE(Parse({"--json"}).options.listJson);
  // A number after --wait is its limit; any other argument is the file.
  const FlashOptions file = Parse({"--wait", "60.hex"}).options;
  EXPECT_FALSE(file.waitLimit.has_value());
  EXPECT_EQ(file.firmwarePath, "60.hex");
}

TEST(FlashOptions, NoFileNamedAndNoneBesideTheExecutableIsAUsageErrorThatSaysHowToNameOne) {
  const std::string absent = "/nonexistent-dir/Kelvox_Ver110_Main.hex";
  const std::string reason = MissingFirmwareReason(Parse({}).options, absent);
  EXPECT_NE(reason.find(absent), std::string::npos) << reason;
  EXPECT_NE(reason.find("kelvox-flash FIRMWARE.hex"), std::string::npos) << reason;
  EXPECT_EQ(MissingFirmwareReason(Parse({"new.hex"}).options, absent), "");
  EXPECT_EQ(MissingFirmwareReason(Parse({}).options, "/dev/null"), "");  // one is there
  // Where the package put its sample, the hint names it.
  EXPECT_NE(
      MissingFirmwareReason(Parse({}).options, absent, "/dev/null").find("(the sample firmware: /dev/null)"),
      std::string::npos);
  EXPECT_EQ(MissingFirmwareReason(Parse({}).options, absent, "/nonexistent/sample.hex").find("sample"),
            std::string::npos);
}

}  // namespace
