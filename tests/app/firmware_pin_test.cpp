// The pin and the facts the window names the file by come from its one load,
// after any wait: the real window and link against the virtual unit, with
// the file renamed over as the load begins, as a new file may be while a run
// waits for its unit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/file_line.h"
#include "emulator/bootloader_model.h"
#include "emulator/virtual_unit.h"
#include "firmware/sha256.h"
#include "protocol/crc16.h"
#include "tests/app/updater_harness.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Sha256Of(const std::string& text) {
  CSha256 sha;
  sha.Add(text.data(), text.size());
  return sha.HexResult();
}

enum class Pin { None, First, Second };
enum class Flashed { Nothing, First, Second };

struct PinCase {
  const char* name;
  Pin pin;
  bool lineRelease;
  bool replacedAtLoad;  // the second file is renamed over the first as the load begins
  RunVerdict verdict;
  Flashed flashed;
  const char* cause;  // in the refusal's box; nullptr for none
};

void PrintTo(const PinCase& c, std::ostream* os) {
  *os << c.name;
}

class FirmwarePinRun : public testing::TestWithParam<PinCase> {};

TEST_P(FirmwarePinRun, TheUnitHoldsTheFileTheLoadReadOrNothingAndTheFactsNameIt) {
  const PinCase& c = GetParam();
  const FirmwareFile first = WriteFirmware("pinned.hex", {.size = 24 * 1024, .seed = 31});
  const FirmwareFile second = WriteFirmware("pinned-next.hex", {.size = 20 * 1024, .seed = 32});
  const std::string firstSha = Sha256Of(first.hex.text);
  const std::string secondSha = Sha256Of(second.hex.text);
  VirtualUnit unit;
  UpdaterHarness harness;
  if (c.pin != Pin::None) harness.pin = {c.pin == Pin::First ? firstSha : secondSha, c.lineRelease};
  harness.ticksAtOnce = c.flashed == Flashed::Nothing;  // refused at the load, before any link runs
  harness.onLine = [&](HeadlessWindow&, const std::string& line) {
    if (c.replacedAtLoad && line == "Loading Hex file...") {
      ASSERT_EQ(std::rename(second.path.c_str(), first.path.c_str()), 0);
    }
  };
  const UpdaterRecord record = harness.Run(unit, first.path);

  EXPECT_EQ(record.verdict, c.verdict);
  const FirmwareFile& loaded = c.replacedAtLoad ? second : first;
  ASSERT_TRUE(record.fileLoaded) << "the window told no facts of its load";
  EXPECT_EQ(record.fileLoaded->sha256, Sha256Of(loaded.hex.text));
  EXPECT_EQ(record.fileLoaded->size, loaded.hex.text.size());
  if (c.flashed == Flashed::Nothing) {
    EXPECT_EQ(unit.Model().RequestsReceived(), 0) << "the unit was asked something";
    EXPECT_THAT(record.lines, Not(testing::Contains("Open Device...")));
    ASSERT_EQ(record.boxes.size(), 1u);
    EXPECT_EQ(record.boxes[0].text, "Hex file loading failed");
    EXPECT_THAT(record.boxes[0].detail, HasSubstr(c.cause));
    EXPECT_THAT(record.boxes[0].detail, HasSubstr(Sha256Of(loaded.hex.text)));
    EXPECT_THAT(record.boxes[0].detail, HasSubstr(harness.pin.sha256));
    EXPECT_THAT(record.boxes[0].detail, HasSubstr("The unit was not touched"));
    return;
  }
  // The unit holds the file the load read, and the facts are its own: the
  // range the unit sums and its CRC over what the unit holds.
  const FirmwareFile& flashed = c.flashed == Flashed::First ? first : second;
  std::vector<std::uint8_t> flash(BootloaderModel::IMAGE_SIZE);
  unit.Model().ReadFlash(BootloaderModel::IMAGE_BASE, BootloaderModel::IMAGE_SIZE, flash.data());
  EXPECT_TRUE(flash == flashed.hex.image) << "the unit's flash is not the file the load read";
  const FirmwareFacts& facts = *record.fileLoaded;
  ASSERT_GE(facts.checkStart, BootloaderModel::IMAGE_BASE);
  ASSERT_LE(facts.checkStart - BootloaderModel::IMAGE_BASE + facts.checkLength, flash.size());
  EXPECT_EQ(facts.checkCrc,
            Crc16(flash.data() + (facts.checkStart - BootloaderModel::IMAGE_BASE), facts.checkLength));
  // The log names it by the same facts.
  EXPECT_THAT(record.lines,
              testing::Contains(FileLine(first.path, facts.size, facts.checkLength, facts.checkCrc)));
}

INSTANTIATE_TEST_SUITE_P(
    UpdaterRun, FirmwarePinRun,
    testing::Values(
        PinCase{"ThePinOfTheFile", Pin::First, false, false, RunVerdict::Updated, Flashed::First, nullptr},
        PinCase{"ThePinOfAnother", Pin::Second, false, false, RunVerdict::FileRefused, Flashed::Nothing,
                "not the expected"},
        // The pin was the file's when the run began; the load reads the new one.
        PinCase{"ReplacedBeforeTheLoadAndPinned", Pin::First, false, true, RunVerdict::FileRefused,
                Flashed::Nothing, "not the expected"},
        PinCase{"ReplacedBeforeTheLoadAndALineRelease", Pin::First, true, true, RunVerdict::FileRefused,
                Flashed::Nothing, "the firmware file changed since the line started"},
        // No pin: the new file is flashed, and named by its own facts.
        PinCase{"ReplacedBeforeTheLoadWithoutAPin", Pin::None, false, true, RunVerdict::Updated,
                Flashed::Second, nullptr}),
    [](const testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

}  // namespace
