// The updater window through the real link against the in-process virtual
// unit, on the headless host: start-up failures, the update run and the
// unit's misbehaviour as the user sees them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/kelvox_dlg.h"
#include "emulator/bootloader_model.h"
#include "emulator/virtual_unit.h"
#include "tests/app/updater_harness.h"
#include "tests/link/no_hid_platform.h"
#include "tests/support/driven_clock.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/window_log.h"
#include "ui/dialog_constants.h"

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Eq;
using testing::HasSubstr;
using testing::Matcher;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

namespace {

using LineMatcher = Matcher<const std::string&>;

// The line that names the file: its name, as WriteFirmware numbers it.
LineMatcher FileLineOf(const std::string& name) {
  return FileLine("[0-9]*_?" + name);
}

// The start as the window logs it for a file of this name.
std::vector<LineMatcher> StartLines(const std::string& name) {
  return StartLog("[0-9]*_?" + name);
}

// Cuts the expected log short for a run that stops early. resize needs a filler in case the count
// is larger than the list; it would then add matchers for empty lines.
std::vector<LineMatcher> FirstOf(std::vector<LineMatcher> lines, std::size_t count) {
  lines.resize(count, Eq(""));
  return lines;
}

// Checks the single box and the window's result. The result is IDCANCEL after a success too, so
// the verdict and the icon are what tell the outcomes apart. A failed ASSERT leaves this helper
// but not the test that called it, which is why callers that go on to read boxes[0] check the list
// again themselves.
void ExpectBox(const UpdaterRecord& record, const std::string& text, unsigned icon) {
  ASSERT_EQ(record.boxes.size(), 1u) << "one box, then the window ends";
  EXPECT_EQ(record.boxes[0].text, text);
  EXPECT_EQ(record.boxes[0].caption, "Kelvox Updater Ver1.10");
  EXPECT_EQ(record.boxes[0].Icon(), icon);
  EXPECT_EQ(record.result, IDCANCEL);
}

// Reads the model's whole image range, not just the part the file covers, so a comparison with the
// generated image also catches bytes written or left over outside the file's data.
std::vector<std::uint8_t> UnitImage(const VirtualUnit& unit) {
  std::vector<std::uint8_t> flash(BootloaderModel::IMAGE_SIZE);
  unit.Model().ReadFlash(BootloaderModel::IMAGE_BASE, BootloaderModel::IMAGE_SIZE, flash.data());
  return flash;
}

TEST(UpdaterRun, NormalRunFlashesTheUnitAndEndsWithTheSuccessBox) {
  const FirmwareFile firmware = WriteFirmware("normal.hex", {.size = 8 * 1024, .seed = 3});
  VirtualUnitOptions options;
  // Slow enough that ticks see each step.
  options.faults.eraseTime = std::chrono::milliseconds(700);
  options.faults.programTimePerPacket = std::chrono::milliseconds(40);
  VirtualUnit unit(options);
  UpdaterHarness harness;
  const UpdaterRecord record = harness.Run(unit, firmware.path);

  EXPECT_THAT(record.lines, ElementsAreArray(Joined(StartLines("normal.hex"), RUN_LOG)));
  // 8 KiB of data spelled out in hex is about 23 KiB of text.
  const std::string name = std::filesystem::path(firmware.path).filename().string();
  EXPECT_THAT(record.lines,
              Contains(StartsWith("File: " + name + ", " +
                                  std::to_string((std::filesystem::file_size(firmware.path) + 512) / 1024) +
                                  " KiB file, ")));
  std::string expectedText;
  for (const std::string& line : record.lines) {
    expectedText += line + "\r\n";
  }
  EXPECT_EQ(record.logText, expectedText);
  // Each line puts the caret after it and scrolls it into view: the newest
  // line is the one in sight.
  EXPECT_EQ(record.logSelectionStart, static_cast<int>(expectedText.size()));
  EXPECT_EQ(record.logSelectionEnd, static_cast<int>(expectedText.size()));
  EXPECT_EQ(record.logCaretScrolls, static_cast<int>(record.lines.size()));
  ExpectBox(record, "Update Success", MB_ICONINFORMATION);
  EXPECT_EQ(record.verdict, RunVerdict::Updated);
  EXPECT_FALSE(record.buttonEnabledDuringRun);
  EXPECT_EQ(UnitImage(unit), firmware.hex.image);

  // The bar: the erase tries out of 3, then records against the file's
  // lines, never going back.
  const int lines = firmware.hex.lines;
  const auto erase =
      std::find_if(record.bar.begin(), record.bar.end(), [](const BarState& b) { return b.upper == 3; });
  ASSERT_NE(erase, record.bar.end()) << "no tick during the erase";
  EXPECT_EQ(*erase, (BarState{3, 1}));
  std::vector<int> writePositions;
  for (auto it = erase; it != record.bar.end(); ++it) {
    if (it->upper == lines) {
      writePositions.push_back(it->position);
    }
  }
  ASSERT_FALSE(writePositions.empty()) << "no tick during the write phase";
  EXPECT_TRUE(std::is_sorted(writePositions.begin(), writePositions.end()));
  EXPECT_LE(writePositions.back(), lines);
  for (const BarState& state : record.bar) {
    EXPECT_LE(state.position, state.upper);
  }
}

// One way for the start to fail, and all that the user is then shown.
struct StartFailure {
  const char* name;
  // A factory and not a unit, so the table holds no live platform. HeldUnit, for one, takes its
  // lock through a second process, and that should happen when its own test runs.
  std::function<std::unique_ptr<IHidPlatform>()> unit;
  // Valid writes a good file, Refused one with a wrong checksum; Missing and Directory write no
  // file at all.
  enum { Valid, Missing, Directory, Refused } file;
  // The whole log in order, from the first line to the last; a line too many fails the test as
  // well.
  std::vector<LineMatcher> lines;
  const char* box;
  // Beneath the box's text: why, then what to do.
  Matcher<const std::string&> detail;
  RunVerdict verdict;
};

// GoogleTest finds this by overload when it prints a parameter. Without it, a failure would show
// the struct as raw bytes.
void PrintTo(const StartFailure& c, std::ostream* os) {
  *os << c.name;
}

class UpdaterStartFailure : public testing::TestWithParam<StartFailure> {};

TEST_P(UpdaterStartFailure, LogsWhyAndEndsWithTheErrorBox) {
  const StartFailure& c = GetParam();
  std::string path;
  FirmwareFile firmware;
  if (c.file == StartFailure::Missing) {
    path = MissingFirmwarePath();
  } else if (c.file == StartFailure::Directory) {
    path = testing::TempDir();
  } else {
    HexGenOptions options{.size = 2048};
    if (c.file == StartFailure::Refused) {
      options.defect = HexGenOptions::Defect::Checksum;
      options.defectLine = 5;
    }
    firmware = WriteFirmware("start.hex", options);
    path = firmware.path;
  }
  const std::unique_ptr<IHidPlatform> unit = c.unit();
  UpdaterHarness harness;
  harness.ticksAtOnce = true;
  const UpdaterRecord record = harness.Run(*unit, path);
  EXPECT_THAT(record.lines, ElementsAreArray(c.lines));
  ExpectBox(record, c.box, MB_ICONERROR);
  ASSERT_FALSE(record.boxes.empty());
  EXPECT_THAT(record.boxes[0].detail, c.detail);
  EXPECT_EQ(record.verdict, c.verdict);
  EXPECT_FALSE(record.execEverEnabled);
}

std::unique_ptr<IHidPlatform> PresentUnit() {
  return std::make_unique<VirtualUnit>();
}
// Offers a unit under vendor 1234, while the window looks for 1209:4B58. A device is attached, yet
// the expected outcome is the same as with none.
std::unique_ptr<IHidPlatform> OtherDeviceOnly() {
  VirtualUnitOptions options;
  options.vendorId = 0x1234;
  return std::make_unique<VirtualUnit>(options);
}

// The last argument names each test after its case, so a failure reads as
// Cases/UpdaterStartFailure.LogsWhyAndEndsWithTheErrorBox/MissingFile. GoogleTest wants such names
// unique and made of letters, digits and underscores. Where a log line quotes a path or a system
// message, the case matches parts of it, since the folder differs from run to run.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterStartFailure,
    testing::Values(
        StartFailure{
            "MissingFile",
            PresentUnit,
            StartFailure::Missing,
            {Eq("Loading Hex file..."), AllOf(StartsWith("cannot open "), HasSubstr("No such file")),
             Eq("Hex file loading failed")},
            "Hex file loading failed",
            // Where it looked, and how to give a file.
            AllOf(StartsWith("cannot open "), HasSubstr("absent/Kelvox_Ver110_Main.hex: No such file"),
                  HasSubstr("\nOpen the firmware file with Kelvox Updater, or start it as: "
                            "Kelvox_Updater_Ver110 FILE.hex")),
            RunVerdict::FileMissing},
        // There but not a file: it does not open, as a missing one does not.
        StartFailure{
            "DirectoryAsFile",
            PresentUnit,
            StartFailure::Directory,
            {Eq("Loading Hex file..."), HasSubstr(": is a directory"), Eq("Hex file loading failed")},
            "Hex file loading failed",
            AllOf(StartsWith("cannot open "), HasSubstr(": is a directory\nOpen the firmware file")),
            RunVerdict::FileMissing},
        StartFailure{"RefusedFile",
                     PresentUnit,
                     StartFailure::Refused,
                     {Eq("Loading Hex file..."), AllOf(HasSubstr("line 5"), HasSubstr("checksum")),
                      Eq("Hex file loading failed")},
                     "Hex file loading failed",
                     // The file, its line and fault, and that the unit was not
                     // touched; no hint to give another file.
                     AllOf(testing::MatchesRegex("[0-9]*_?start\\.hex, line 5: .*"), HasSubstr("checksum"),
                           HasSubstr("\nThe unit was not touched"), Not(HasSubstr("Open the firmware"))),
                     RunVerdict::FileRefused},
        StartFailure{
            "NoUnit",
            OtherDeviceOnly,
            StartFailure::Valid,
            {Eq("Loading Hex file..."), Eq("Hex file loaded successfully"), FileLineOf("start.hex"),
             Eq("Open Device..."), Eq("No unit present (USB 1209:4B58)"), Eq("Device opened failed")},
            "Device opened failed",
            Eq("No unit present (USB 1209:4B58)\n"
               "Connect the unit while it runs its bootloader, then start again."),
            RunVerdict::UnitMissing},
        StartFailure{
            "UnitNotOpenable",
            [] { return std::make_unique<LockedUnit>(); },
            StartFailure::Valid,
            {Eq("Loading Hex file..."), Eq("Hex file loaded successfully"), FileLineOf("start.hex"),
             Eq("Open Device..."),
             AllOf(StartsWith("Unit found but could not be opened: "), HasSubstr("Permission denied")),
             Eq("Device opened failed")},
            "Device opened failed",
            AllOf(StartsWith("Unit found but could not be opened: "),
                  HasSubstr("Permission denied\nInstall the udev rule 60-kelvox.rules"),
                  HasSubstr("unplug the unit and plug it in again")),
            RunVerdict::UnitNotOpenable},
        StartFailure{
            "UnitBusy",
            [] { return std::make_unique<HeldUnit>(); },
            StartFailure::Valid,
            {Eq("Loading Hex file..."), Eq("Hex file loaded successfully"), FileLineOf("start.hex"),
             Eq("Open Device..."), MatchesRegex("the unit on /.*/hidraw9 is being updated by process [0-9]+"),
             Eq("Device opened failed")},
            "Device opened failed",
            MatchesRegex("the unit on /.*/hidraw9 is being updated by process [0-9]+\n"
                         "Let that update end, then start again\\."),
            RunVerdict::UnitBusy},
        StartFailure{"NoHidSupport",
                     [] { return std::make_unique<NoHidPlatform>(); },
                     StartFailure::Valid,
                     {Eq("Loading Hex file..."), Eq("Hex file loaded successfully"), FileLineOf("start.hex"),
                      Eq("Open Device..."), Eq("HID support is not available on this system"),
                      Eq("Device opened failed")},
                     "Device opened failed",
                     Eq("HID support is not available on this system"),
                     RunVerdict::NoHidSupport}),
    [](const testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

// One fault of the unit after a good start, with the log, box and verdict it leads to.
struct Misbehaviour {
  const char* name;
  // Changes the options before the unit is made. It is given the generated file too, so that a
  // fault can be aimed at an address the file covers, as CrcDiffers does with hex.lowest.
  std::function<void(VirtualUnitOptions&, const GeneratedHex&)> setUp;
  std::vector<LineMatcher> lines;
  const char* box;
  unsigned icon;
  Matcher<const std::string&> detail;
  RunVerdict verdict;
};

void PrintTo(const Misbehaviour& c, std::ostream* os) {
  *os << c.name;
}

// Carries no state of its own; it ties the cases below to the test.
class UpdaterMisbehavingUnit : public testing::TestWithParam<Misbehaviour> {};

// The file is sound in all of these cases, so the differences in log, box and verdict come from
// the fault that setUp puts into the options.
TEST_P(UpdaterMisbehavingUnit, EndsWithTheRightVerdict) {
  const Misbehaviour& c = GetParam();
  const FirmwareFile firmware = WriteFirmware("unit.hex", {.size = 2048});
  VirtualUnitOptions options;
  c.setUp(options, firmware.hex);
  // The unanswered tries' intervals pass in virtual time.
  VirtualClock clock;
  // The unit and the window's link are given the same clock. With separate clocks, the unit's
  // delays and the link's waiting times would no longer fit together.
  VirtualUnit unit(options, clock);
  UpdaterHarness harness;
  const UpdaterRecord record = harness.Run(unit, firmware.path, clock);
  EXPECT_THAT(record.lines, ElementsAreArray(c.lines));
  ExpectBox(record, c.box, c.icon);
  ASSERT_FALSE(record.boxes.empty());
  EXPECT_THAT(record.boxes[0].detail, c.detail);
  EXPECT_EQ(record.verdict, c.verdict);
  // A failed run must not give the buttons back either: once EXEC UPDATE is pressed, the way out
  // is the box and the end of the window.
  EXPECT_FALSE(record.buttonEnabledDuringRun);
}

// Serves as both the last log line and the text of the box. The cases that share it are told apart
// by the detail beneath.
const char* const NO_RESPONSE = "No Response from the device. Operation failed";

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterMisbehavingUnit,
    testing::Values(
        // 30 tries of 200 ms, in virtual time.
        Misbehaviour{"SilentBootloader",
                     [](VirtualUnitOptions& o, const GeneratedHex&) { o.faults.silent = true; },
                     Joined(FirstOf(StartLines("unit.hex"), 6), {NO_RESPONSE}), NO_RESPONSE, MB_ICONERROR,
                     AllOf(StartsWith("The unit did not answer the request for its bootloader version."),
                           HasSubstr("\nThe unit may not be in its bootloader")),
                     RunVerdict::NoResponse},
        // Requests 1 and 2 are the version and the erase.
        Misbehaviour{"WritesUnanswered",
                     [](VirtualUnitOptions& o, const GeneratedHex&) { o.faults.silentFromRequest = 3; },
                     Joined(StartLines("unit.hex"),
                            {"Erace Flash...", "Flash erased successfully", "Write Flash...", NO_RESPONSE}),
                     NO_RESPONSE, MB_ICONERROR,
                     AllOf(StartsWith("The unit stopped answering while it was written."),
                           HasSubstr("\nThe unit may be left erased or partly written")),
                     RunVerdict::NoResponse},
        // Unplugged mid-write: not mistaken for a unit that fell silent.
        Misbehaviour{"UnpluggedWhileWritten",
                     [](VirtualUnitOptions& o, const GeneratedHex&) { o.vanishAfterWritePackets = 2; },
                     Joined(StartLines("unit.hex"),
                            {"Erace Flash...", "Flash erased successfully", "Write Flash...", NO_RESPONSE}),
                     NO_RESPONSE, MB_ICONERROR,
                     AllOf(StartsWith("The unit is no longer attached: it was unplugged"),
                           HasSubstr("\nThe unit may be left erased or partly written")),
                     RunVerdict::NoResponse},
        Misbehaviour{
            "CrcDiffers",
            [](VirtualUnitOptions& o, const GeneratedHex& hex) { o.faults.corruptFlashAddress = hex.lowest; },
            Joined(StartLines("unit.hex"),
                   {"Erace Flash...", "Flash erased successfully", "Write Flash...", "Programming completed",
                    "Verify Flash...", "Verification failed"}),
            "Verification failed", MB_ICONERROR,
            // Both CRCs, and what to do.
            testing::MatchesRegex("The unit's CRC of its flash, 0x[0-9A-F]{4}, differs from the file's, "
                                  "0x[0-9A-F]{4}\\.\nFlash the unit again; if it fails again, the unit's "
                                  "flash may be faulty\\."),
            RunVerdict::VerificationFailed}),
    [](const testing::TestParamInfo<Misbehaviour>& info) { return info.param.name; });

struct ChooserCase {
  const char* name;
  bool choose;  // a file is chosen; otherwise the chooser is cancelled
  // A function, because the chosen file gets its number when the test writes it and its name is
  // not known when the table is built.
  std::function<std::vector<LineMatcher>(const std::string& chosenName)> lines;
  const char* box;
  unsigned icon;
  RunVerdict verdict;
};

void PrintTo(const ChooserCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdaterFileChooser : public testing::TestWithParam<ChooserCase> {};

// Started with no file where the fixed-name file is missing: the chooser
// opens over the window before the load. The file chosen is flashed; a
// cancelled chooser ends the window and touches nothing.
TEST_P(UpdaterFileChooser, LoadsTheChosenFileOrEndsWhenNoneIsChosen) {
  const ChooserCase& c = GetParam();
  const FirmwareFile chosen = WriteFirmware("chosen.hex", {.size = 2048, .seed = 4});
  VirtualUnit unit;
  UpdaterHarness harness;
  harness.chooseFile = [&](const FileChooserRequest&) -> std::optional<std::string> {
    return c.choose ? std::optional<std::string>(chosen.path) : std::nullopt;
  };
  const UpdaterRecord record = harness.Run(unit, MissingFirmwarePath());
  ASSERT_EQ(record.choosers.size(), 1u);
  EXPECT_EQ(record.choosers[0].caption, "Choose the firmware file");
  EXPECT_EQ(record.choosers[0].filterName, "Intel HEX firmware");
  EXPECT_THAT(record.choosers[0].patterns, Contains("*.hex"));
  EXPECT_THAT(record.lines,
              ElementsAreArray(c.lines(std::filesystem::path(chosen.path).filename().string())));
  if (c.box != nullptr) {
    ExpectBox(record, c.box, c.icon);
  } else {
    EXPECT_TRUE(record.boxes.empty());
    EXPECT_EQ(record.result, IDCANCEL);
  }
  EXPECT_EQ(record.verdict, c.verdict);
  if (c.choose) {
    EXPECT_EQ(UnitImage(unit), chosen.hex.image);
  } else {
    EXPECT_EQ(unit.Model().WritePacketsProgrammed(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterFileChooser,
    testing::Values(ChooserCase{"Chosen", true,
                                [](const std::string& name) {
                                  std::vector<LineMatcher> lines = StartLines("chosen.hex");
                                  lines[2] = StartsWith("File: " + name + ", ");
                                  return Joined(lines, RUN_LOG);
                                },
                                "Update Success", MB_ICONINFORMATION, RunVerdict::Updated},
                    // Not the fixed-name file the user never chose: a line of its own, no box.
                    ChooserCase{"Cancelled", false,
                                [](const std::string&) {
                                  return std::vector<LineMatcher>{Eq("No firmware file was chosen.")};
                                },
                                nullptr, 0, RunVerdict::Cancelled}),
    [](const testing::TestParamInfo<ChooserCase>& info) { return info.param.name; });

// With the rule installed, the hint no longer asks to install it: the unit
// was plugged in before the rule was in force. The hint is given once, in
// the box, not again in the log.
TEST(UpdaterRun, AUnitThatWillNotOpenGetsTheHintThisMachineCalls) {
  const FirmwareFile firmware = WriteFirmware("locked.hex", {.size = 2048});
  const std::filesystem::path machine = testing::TempDir() + "kelvox-machine-" + std::to_string(getpid());
  std::filesystem::create_directories(machine / "usr/lib/udev/rules.d");
  std::ofstream(machine / "usr/lib/udev/rules.d/60-kelvox.rules") << "TAG+=\"uaccess\"\n";
  LockedUnit unit;
  UpdaterHarness harness;
  harness.ticksAtOnce = true;
  harness.systemRoot = machine.string();
  const UpdaterRecord record = harness.Run(unit, firmware.path);
  std::filesystem::remove_all(machine);
  ASSERT_EQ(record.boxes.size(), 1u);
  EXPECT_THAT(record.boxes[0].detail,
              HasSubstr("Permission denied\nThe udev rule 60-kelvox.rules is installed "
                        "(/usr/lib/udev/rules.d/60-kelvox.rules) but was not in force when the unit was "
                        "plugged in: unplug the unit and plug it in again."));
  EXPECT_THAT(record.lines, Not(Contains(HasSubstr("udev rule"))));
}

// The link's tries and the window's timer in one time that the test moves:
// the link waits out its whole retry schedule, and the window's bar is
// looked at every timer period of it, as in real time, without its 6 s.
TEST(UpdaterRun, SilentBootloaderCountsTheVersionTriesOnTheBar) {
  const FirmwareFile firmware = WriteFirmware("silent.hex", {.size = 1024});
  VirtualUnitOptions options;
  options.faults.silent = true;
  DrivenClock clock;
  VirtualUnit unit(options, clock);
  UpdaterHarness harness;
  harness.drive = [&clock](HeadlessWindow& window) {
    const auto period = std::chrono::milliseconds(TIMER_STATUS_PERIOD_MS);
    IClock::TimePoint nextTick = clock.Now() + period;
    const auto limit = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (!window.IsEnded() && std::chrono::steady_clock::now() < limit) {
      // What the link posted before it began to wait is delivered before
      // time moves on, as in real time.
      const std::optional<IClock::TimePoint> waitEnd = clock.WaitEnd();
      if (window.DeliverPostedClicks() || window.DeliverPosted()) continue;
      if (!waitEnd) {
        window.WaitPosted(std::chrono::milliseconds(1));
      } else if (*waitEnd < nextTick) {
        clock.MoveTo(*waitEnd);
      } else {
        clock.MoveTo(nextTick);
        nextTick += period;
        window.Tick(TIMER_STATUS);
      }
    }
    EXPECT_TRUE(window.IsEnded()) << "the window did not end";
    clock.LetGo();  // the link's worker, stopped after the window
  };
  const UpdaterRecord record = harness.Run(unit, firmware.path, clock);
  ASSERT_GE(record.bar.size(), 5u);
  for (std::size_t i = 0; i < record.bar.size(); ++i) {
    EXPECT_EQ(record.bar[i].upper, 30);
    if (i > 0) {
      EXPECT_GT(record.bar[i].position, record.bar[i - 1].position);
    }
  }
  EXPECT_FALSE(record.execEverEnabled);
}

TEST(UpdaterRun, LateEraseAnswerDuringTheWritePhaseIsNotActedOn) {
  const FirmwareFile firmware = WriteFirmware("twice.hex", {.size = 8 * 1024, .seed = 5, .gaps = false});
  VirtualUnitOptions options;
  options.faults.programTimePerPacket = std::chrono::milliseconds(30);
  VirtualUnit unit(options);
  UpdaterHarness harness;
  bool injected = false;
  // A late answer to an earlier erase try, arriving once the write phase is
  // well under way.
  harness.onBar = [&](HeadlessWindow& window, const BarState& bar) {
    if (!injected && bar.upper == firmware.hex.lines && bar.position >= 22) {
      injected = true;
      const std::uint8_t payload[2] = {0, 0};
      PostMessage(window.Handle(), WM_BOOT_RESPONSE, BOOTCMD_ERASE, payload, sizeof payload);
    }
  };
  const UpdaterRecord record = harness.Run(unit, firmware.path);
  ASSERT_TRUE(injected);
  EXPECT_THAT(record.lines, ElementsAreArray(Joined(StartLines("twice.hex"), RUN_LOG)));
  // The file went out once: no packet more than it fills.
  const int packets = (firmware.hex.lines + 10) / 11;
  EXPECT_EQ(unit.Model().WritePacketsProgrammed(), packets);
  ExpectBox(record, "Update Success", MB_ICONINFORMATION);
  EXPECT_EQ(UnitImage(unit), firmware.hex.image);
}

// Every answer comes twice, so the second version answer lands after EXEC
// UPDATE has sent the erase: it must not stop the erase's tries and leave
// the window waiting for ever.
TEST(UpdaterRun, UnitAnsweringEverythingTwiceStillReachesItsVerdict) {
  const FirmwareFile firmware = WriteFirmware("doubled.hex", {.size = 8 * 1024, .seed = 9});
  VirtualUnitOptions options;
  // Applies to the erase and write answers too, so later steps also meet a copy of an answer they
  // have already dealt with.
  options.faults.answerTwice = true;
  VirtualUnit unit(options);
  UpdaterHarness harness;
  const UpdaterRecord record = harness.Run(unit, firmware.path);
  ExpectBox(record, "Update Success", MB_ICONINFORMATION);
  // A copy taken for the answer to the next packet could upset the write, so the flash is compared
  // as well as the box.
  EXPECT_EQ(UnitImage(unit), firmware.hex.image);
}

}  // namespace
