// kelvox-flash through its real executable, against the in-process virtual unit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/output_lines.h"
#include "tests/support/window_log.h"
#include "tools/hexgen/hex_generator.h"
#include "tools/hexgen/hex_image.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The build passes in the executable's full path as a macro. The bundled sample is looked up in
// the same directory, so the two have to stay side by side.
const std::string FLASH = KELVOX_FLASH_EXE;
// The size of a whole saved flash image. The tests also use it as the limit for --virtual-flash: a
// file of IMAGE_SIZE + 1 bytes has to be refused.
constexpr std::size_t IMAGE_SIZE = HEXGEN_IMAGE_SIZE;

// The complete log of a good update, in order. It is matched with ElementsAreArray, so a missing,
// extra or reordered line fails the test; progress lines have to be filtered out first.
const std::vector<LogLine> UPDATE_LINES = Joined(UpdateLog(), {"info: Update Success"});
// A unit that names its serial (one of --virtual-units): the history is
// asked what it knows of it.
const std::vector<LogLine> SERIAL_UPDATE_LINES = Joined(SerialUpdateLog(), {"info: Update Success"});

bool IsProgressLine(const std::string& line) {
  return line.starts_with("progress: ");
}

// Progress lines are dropped because the expected logs hold none of them. Use Lines() instead
// where the progress output itself is under test.
std::vector<std::string> LogLines(const std::string& out) {
  std::vector<std::string> lines = Lines(out);
  std::erase_if(lines, IsProgressLine);
  return lines;
}

// A file that cannot be opened reads as an empty vector and raises no error, so a missing
// --save-flash file shows up as a mismatch with the expected image.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed by the end of the statement; a child
// started on the next line sees the whole file.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A flash left by some earlier firmware: no byte erased, so an erase shows.
std::string EarlierFlash() {
  std::string bytes(IMAGE_SIZE, '\0');
  // The remainder keeps each value between 0 and 250, so 0xFF, the value of an erased flash byte,
  // never occurs. The bytes begin 3, 10, 17; at i = 35 the value is 248, and at i = 36 it is 255 %
  // 251 = 4. The pattern repeats every 251 bytes, out of step with blocks of a power of two.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
  return bytes;
}

// Gives each test a temporary directory of its own. The tests hand files to the tool and take them
// back through it, and judge a run by its status, its two outputs and the flash image saved there.
class FlashCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kelvox-flash-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // A small generated firmware file; returns its path.
  fs::path Firmware(HexGenOptions options, const std::string& name = "firmware.hex") {
    // Generated into a local and then copied to the member, so a test can compare the unit's flash
    // with generated.image after the run. The check is an EXPECT because GoogleTest's ASSERT
    // macros only work in functions that return void.
    GeneratedHex hex;
    std::string error;
    EXPECT_TRUE(GenerateHex(options, hex, &error)) << error;
    generated = hex;
    WriteBytes(dir / name, hex.text);
    return dir / name;
  }

  // 8 KiB keeps a run short, and the fixed seed gives each test the same options to start from.
  // Callers may change the returned copy, as Arguments() does to plant a defect.
  static HexGenOptions Small() {
    HexGenOptions options;
    options.size = 8 * 1024;
    options.seed = 6;
    return options;
  }

  fs::path dir;
  // What the last call of Firmware() produced: the text written to the file and the image it
  // decodes to. It holds nothing useful before that call, and a second call replaces it.
  GeneratedHex generated;
};

// --- The main job -----------------------------------------------------------

TEST_F(FlashCliTest, UpdatesTheVirtualUnitWithTheBundledSampleAndLeavesExactlyTheFileInItsFlash) {
  // The unit starts with no erased byte in its flash, so any part the update failed to erase or
  // write would still hold the old pattern in saved.bin.
  const fs::path earlier = dir / "earlier.bin";
  const fs::path saved = dir / "saved.bin";
  WriteBytes(earlier, EarlierFlash());

  const ChildResult run = RunChild(
      FLASH, {"--virtual-unit", "--virtual-flash", earlier.string(), "--save-flash", saved.string()});

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(LogLines(run.out), ElementsAreArray(UPDATE_LINES));
  // Its 332,919 bytes and check CRC, as firmware/sample/README.md gives them.
  EXPECT_THAT(LogLines(run.out),
              Contains("File: Kelvox_Ver110_Main.hex, 325 KiB file, 185 KiB image, CRC 0xDB00"));
  EXPECT_EQ(run.err, "");
  // Not a terminal: no bar, only whole percentage lines.
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  for (const std::string& line : Lines(run.out)) {
    if (IsProgressLine(line)) {
      // regex_match has to cover the whole line: 0, 7, 42 and 100 pass, while 07, 101 or a
      // fraction fails.
      EXPECT_TRUE(std::regex_match(line, std::regex("progress: (100|[1-9]?[0-9])%"))) << line;
    }
  }

  // The file beside the executable, decoded by the generator's own decoder.
  const fs::path sample = fs::path(FLASH).parent_path() / "Kelvox_Ver110_Main.hex";
  std::ifstream file(sample, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::uint8_t> expected;
  std::string error;
  // Fatal, because without a decoded image there is nothing to hold the flash against.
  ASSERT_TRUE(DecodeHexImage(text, expected, &error)) << error;
  const std::vector<std::uint8_t> flash = ReadBytes(saved);
  // The size is checked first, so a short or missing file is told apart from wrong contents. The
  // contents are compared inside EXPECT_TRUE, which keeps a mismatch from printing two whole
  // images.
  ASSERT_EQ(flash.size(), IMAGE_SIZE);
  EXPECT_TRUE(flash == expected) << "the unit's flash differs from the file's image";
}

// Starts from a flash with no erased bytes, so either an erase or a write would make the saved
// copy differ. The log has to be the start of an ordinary run plus one closing line, which shows
// that no erase or write step was logged.
TEST_F(FlashCliTest, DryRunChecksFileAndUnitAndLeavesTheFlashAsItWas) {
  const fs::path earlier = dir / "earlier.bin";
  const fs::path saved = dir / "saved.bin";
  WriteBytes(earlier, EarlierFlash());

  const ChildResult run =
      RunChild(FLASH, {"--virtual-unit", "--dry-run", "--firmware", Firmware(Small()).string(),
                       "--virtual-flash", earlier.string(), "--save-flash", saved.string()});

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> lines = LogLines(run.out);
  EXPECT_THAT(lines,
              ElementsAreArray(Joined(
                  StartLog(),
                  {"Dry run: the firmware file and the unit are ready; nothing was erased or written."})));
  EXPECT_TRUE(ReadBytes(saved) == ReadBytes(earlier)) << "the dry run changed the unit's flash";
}

// Writing to a pipe that has no reader raises SIGPIPE, which by default ends the process, and here
// that would leave a half-written unit. The log cannot be read back in this setup, so the test
// goes by the exit status and the saved flash.
TEST_F(FlashCliTest, AReaderOfTheLogThatGoesAwayDoesNotCutTheUpdateShort) {
  const fs::path saved = dir / "saved.bin";
  const fs::path firmware = Firmware(Small());
  const ChildResult run =
      RunChild(FLASH, {"--virtual-unit", "--firmware", firmware.string(), "--save-flash", saved.string()},
               ChildOutput::ClosedPipe);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadBytes(saved) == generated.image) << "the update did not run to its end";
}

// --- Failures: each has its status, and the window's report as the last lines -
// (a unit that never answers: silent_unit_test.cpp, whose runs wait side by side)

struct FailureCase {
  // Does two jobs: Arguments() picks the command line by it, and it becomes the name of the test
  // instance. GoogleTest accepts only letters, digits and underscores there, and each name has to
  // be unique.
  const char* name;
  int status;
  const char* report;  // the window's log line and box text
  // The word before the colon on the first line of standard error, as in "error: Verification
  // failed".
  const char* boxKind;
  // The last step that must have been logged, and one that must not have been.
  const char* reached;
  // Together with reached this brackets where the run stopped. For missing_file the log has
  // "Loading Hex file..." but not "Open Device...", so the unit was not even opened.
  const char* notReached;
  // What the lines beneath the box's line say, in order: the cause, then
  // the hint where there is one.
  std::vector<std::string> detail;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FlashFailureTest : public FlashCliTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Turns a case's name into its command line and creates the files it needs in dir. A name with
  // no branch of its own gets the arguments of a plain, successful update, so a new failure case
  // needs a branch here.
  std::vector<std::string> Arguments(const std::string& name) {
    HexGenOptions options = Small();
    if (name == "missing_file") return {"--virtual-unit", "--firmware", (dir / "absent.hex").string()};
    if (name == "firmware_is_a_fifo") {
      // Nothing ever writes to this FIFO, and a plain blocking open for reading would wait for a
      // writer. The case therefore also shows that the tool turns the file away without hanging.
      EXPECT_EQ(::mkfifo((dir / "firmware.fifo").c_str(), 0600), 0);
      return {"--virtual-unit", "--firmware", (dir / "firmware.fifo").string()};
    }
    if (name == "refused_file") {
      options.defect = HexGenOptions::Defect::Checksum;
      options.defectLine = 5;
    }
    std::vector<std::string> arguments = {"--virtual-unit", "--firmware", Firmware(options).string()};
    // No unit on this machine: the real HID platform, and a dry run, so that
    // a unit that happens to be attached is not written.
    if (name == "no_unit") return {"--dry-run", "--firmware", Firmware(options).string()};
    if (name == "verification_failed") arguments.insert(arguments.end(), {"--virtual-fault", "bad-flash"});
    return arguments;
  }
};

// Runs once for each case of the table below. The same report text is expected twice: as the last
// log line on standard output, and after the box kind on standard error.
TEST_P(FlashFailureTest, EndsWithTheReportOfTheWindowAndItsOwnStatus) {
  const FailureCase c = GetParam();
  const ChildResult run = RunChild(FLASH, Arguments(c.name));

  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  // The log on standard output, the box with its cause and hint on
  // standard error, and nothing else on either.
  const std::vector<std::string> lines = LogLines(run.out);
  // Fatal, since back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty()) << run.out;
  EXPECT_EQ(lines.back(), c.report);
  const std::vector<std::string> errors = Lines(run.err);
  // Also fatal, because the loop below indexes by this count. missing_file has two details, so
  // exactly three lines are expected, and any stray message on standard error fails the case.
  ASSERT_EQ(errors.size(), 1u + c.detail.size()) << run.err;
  EXPECT_EQ(errors[0], std::string(c.boxKind) + ": " + c.report);
  for (std::size_t i = 0; i < c.detail.size(); ++i) {
    EXPECT_THAT(errors[1 + i], ::testing::StartsWith("  ")) << "the detail stands under the box's line";
    // A substring is enough here because the messages can carry the path of the temporary
    // directory, which changes from run to run.
    EXPECT_THAT(errors[1 + i], HasSubstr(c.detail[i]));
  }
  // Contains compares whole lines, so both steps have to be spelled exactly as the tool logs them,
  // "Verification successfull" included. A notReached text in another spelling would be absent
  // from any log and would check nothing.
  EXPECT_THAT(lines, Contains(c.reached));
  EXPECT_THAT(lines, Not(Contains(c.notReached)));
}

// Each entry follows the order of the struct's fields: name, status, report, box kind, last step
// reached, first step not reached, details. The lambda at the end names each instance after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashFailureTest,
    ::testing::Values(
        FailureCase{"missing_file",
                    66,
                    "Hex file loading failed",
                    "error",
                    "Loading Hex file...",
                    "Open Device...",
                    {"absent.hex: No such file", "name another firmware file: kelvox-flash FIRMWARE.hex"}},
        FailureCase{"firmware_is_a_fifo",
                    66,
                    "Hex file loading failed",
                    "error",
                    "Loading Hex file...",
                    "Open Device...",
                    {"fifo: is not a regular file", "name another firmware file: kelvox-flash FIRMWARE.hex"}},
        FailureCase{"refused_file",
                    65,
                    "Hex file loading failed",
                    "error",
                    "Loading Hex file...",
                    "Open Device...",
                    {"firmware.hex, line 5", "unit was not touched"}},
        FailureCase{"no_unit",
                    69,
                    "Device opened failed",
                    "error",
                    "Open Device...",
                    "Connecting Device...",
                    {"No unit present (USB 1209:4B58)", "Connect"}},
        FailureCase{"verification_failed",
                    76,
                    "Verification failed",
                    "error",
                    "Programming completed",
                    "Verification successfull",
                    {"differs from the file's", "Flash the unit again"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// --- Arguments --------------------------------------------------------------

struct BadArguments {
  std::vector<std::string> arguments;
  // Expected directly after "kelvox-flash: " on standard error; more text may follow it. It also
  // labels the case in a failure trace.
  const char* message;
};

TEST_F(FlashCliTest, RefusesBadArgumentsWithAMessageAndTheUsageStatusBeforeDoingAnything) {
  // Short options in a group are taken one by one: -nqn reports --dry-run as repeated, and -qf
  // leaves f without a value. Numeric limits are probed just outside the range, such as 0 and
  // 86401 for --wait and 601 for --settle. Several limits appear both as a separate value and
  // after '=', since either form has to give the same message.
  const std::vector<BadArguments> cases = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"a.hex", "b.hex"}, "one firmware file at most; unexpected 'b.hex'"},
      {{"--firmware", "a.hex", "b.hex"}, "the firmware file is given twice: --firmware a.hex and 'b.hex'"},
      {{""}, "the firmware file's path is empty"},
      {{"-f"}, "option -f needs a value"},
      {{"-nx"}, "unknown option -x in -nx"},  // a group names each option
      {{"-nqn"}, "option --dry-run given twice"},
      {{"-qf"}, "option -f needs a value"},
      {{"-n", "--dry-run"}, "option --dry-run given twice"},
      {{"--progress=fancy"}, "bad --progress 'fancy' (bar, lines or none)"},
      {{"--list", "a.hex"}, "option --list cannot be given with a firmware file"},
      {{"--list", "-q"}, "option --list cannot be given with --quiet"},
      {{"--virtual-units", "2", "--all", "--json"}, "option --all cannot be given with --json"},
      {{"--virtual-units", "2", "--continuous", "--log", "t.log"},
       "option --continuous cannot be given with --log"},
      {{"--firmware"}, "option --firmware needs a value"},
      {{"--firmware", "--virtual-unit"}, "option --firmware needs a value"},
      {{"--firmware="}, "option --firmware needs a value"},
      {{"--dry-run", "--dry-run"}, "option --dry-run given twice"},
      {{"--dry-run=yes"}, "option --dry-run takes no value"},
      {{"--usb-timing"}, "option --usb-timing needs --virtual-unit"},
      {{"--save-flash", "out.bin"}, "option --save-flash needs --virtual-unit"},
      {{"--virtual-flash", "in.bin"}, "option --virtual-flash needs --virtual-unit"},
      {{"--virtual-fault", "silent"}, "option --virtual-fault needs --virtual-unit"},
      {{"--virtual-unit", "--virtual-fault", "loud"}, "unknown fault 'loud'"},
      {{"--wait", "0"}, "option --wait takes whole seconds from 1 to 86400, not '0'"},
      {{"-w", "86401"}, "option --wait takes whole seconds from 1 to 86400, not '86401'"},
      {{"--wait="}, "option --wait needs a value after '='"},
      {{"--wait=0"}, "option --wait takes whole seconds from 1 to 86400, not '0'"},
      {{"--wait=86401"}, "option --wait takes whole seconds from 1 to 86400, not '86401'"},
      {{"--wait=1.5"}, "option --wait takes whole seconds from 1 to 86400, not '1.5'"},
      {{"--wait=-1"}, "option --wait takes whole seconds from 1 to 86400, not '-1'"},
      {{"--wait=2", "--wait"}, "option --wait given twice"},
      {{"--port", "virtual"}, "bad --port 'virtual'"},
      {{"--device", "/dev/hidraw3", "--serial", "A1"},
       "options --device and --serial cannot be given together"},
      {{"--virtual-unit", "--serial", "VIRTUAL-0001"},
       "option --serial chooses among several units, and --virtual-unit is one (try --virtual-units N)"},
      {{"--virtual-units", "none"}, "bad --virtual-units 'none'"},
      {{"--settle", "3"}, "option --settle needs --all --wait"},
      {{"--all", "--settle", "3"}, "option --settle needs --all --wait"},
      {{"--all", "--wait", "--settle", "601"},
       "option --settle takes whole seconds from 0 to 600, not '601'"},
      {{"--expect-sha256", "abc"}, "bad --expect-sha256 'abc' (the file's SHA-256 as 64 hex digits)"},
      {{"--list", "--expect-sha256", std::string(64, 'a')},
       "option --list cannot be given with --expect-sha256"},
      {{"--events-fd", "2", "--device", "/dev/hidraw3"}, "bad --events-fd '2'"},
      {{"--events-fd", "5"}, "option --events-fd needs --device"},
      {{"--events-fd", "77", "--device", "/dev/hidraw3"}, "bad --events-fd '77' (not an open descriptor)"},
      {{"--all", "--events-fd", "5"}, "option --events-fd needs --device"},
      {{"--device=-"}, "option --device - needs --events-fd"},
  };
  for (const BadArguments& c : cases) {
    const ChildResult run = RunChild(FLASH, c.arguments);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run.status, 64);
    // Even a run that fails at once on its firmware file logs "Loading Hex file..." on standard
    // output, so empty output shows that the arguments were refused before any step began.
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(std::string("kelvox-flash: ") + c.message));
    EXPECT_THAT(run.err, HasSubstr("--help"));
  }
}

TEST_F(FlashCliTest, HelpAndVersionPrintAndSucceed) {
  const ChildResult help = RunChild(FLASH, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: kelvox-flash")) << help.out;
  EXPECT_THAT(help.out, HasSubstr("\nExit status"));
  // It fits a screen.
  EXPECT_LE(Lines(help.out).size(), 42u) << help.out;

  const ChildResult version = RunChild(FLASH, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kelvox-flash 1.10\n");
}

// Reads a file of the source tree, whose root comes from the environment. An unset variable or an
// unreadable file gives an empty string, which the caller has to check for. The null test comes
// first because a path cannot be built from a null pointer.
std::string SourceFile(const char* path) {
  const char* source = std::getenv("KELVOX_SOURCE_DIR");
  if (source == nullptr) return {};
  std::ifstream file(fs::path(source) / path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Returns the first capture group of each match, in the order of the text and with repeats kept,
// so the pattern needs at least one group.
std::vector<std::string> Matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

// The help is the reference; the man page and the README say the same.
TEST_F(FlashCliTest, TheManPageAndTheReadmeDocumentWhatTheHelpDoes) {
  const std::string help = RunChild(FLASH, {"--help"}).out;
  std::string man = SourceFile("docs/kelvox-flash.1");
  const std::string readme = SourceFile("README.md");
  ASSERT_FALSE(man.empty());
  ASSERT_FALSE(readme.empty());
  // Man pages write a literal hyphen as "\-". Each pass removes the backslash and searches on from
  // the same place: "\-\-all" becomes "-\-all" and then "--all". Without this no long option from
  // the help would be found in its escaped form.
  for (std::size_t at = man.find("\\-"); at != std::string::npos; at = man.find("\\-", at)) man.erase(at, 1);

  for (const std::string& option : Matches(help, std::regex(R"((--[a-z][a-z-]*))"))) {
    // The neighbouring characters have to be something other than a lower-case letter or a hyphen,
    // so --virtual-units in the man page does not count as a mention of --virtual-unit. Options
    // consist only of letters and hyphens, so they need no escaping inside the pattern.
    const std::regex named("(^|[^a-z-])" + option + "([^a-z-]|$)");
    EXPECT_TRUE(std::regex_search(man, named)) << "the man page lacks " << option;
  }
  // The help names every status with its word; the man page says what each means.
  const std::size_t exitSection = help.find("\nExit status");
  ASSERT_NE(exitSection, std::string::npos);
  // Cuts out the text from the status heading up to the next line that starts with "With ", so
  // that numbers elsewhere in the help are not taken for statuses. If no such line follows, the
  // length is larger than what is left and substr stops at the end.
  const std::string named = help.substr(exitSection, help.find("\nWith ", exitSection) - exitSection);
  // The lookahead leaves the space after a number unread, so it can serve as the space before the
  // next one: in " 64 65 " both numbers are found. Consuming it would skip every second number of
  // such a row.
  const std::vector<std::string> statuses = Matches(named, std::regex(R"(\s(\d+)(?=\s))"));
  ASSERT_FALSE(statuses.empty()) << "no exit statuses found in the help";
  for (const std::string& status : statuses) {
    // The line break after the number makes the match exact, so a longer number that begins with
    // the same digits does not satisfy it.
    EXPECT_THAT(man, HasSubstr(".B " + status + "\n")) << "the man page lacks status " << status;
  }
  // The README's table of exit statuses: the rows after its header.
  const std::size_t table = readme.find("| Status | Meaning |");
  ASSERT_NE(table, std::string::npos) << "the README has no table of exit statuses";
  // A blank line ends a Markdown table. The header and separator rows have no number in their
  // first cell, so only status rows are collected, and they have to list the same statuses as the
  // help in the same order.
  const std::size_t tableEnd = readme.find("\n\n", table);
  EXPECT_THAT(Matches(readme.substr(table, tableEnd - table), std::regex(R"(\n\| (\d+) \|)")),
              ElementsAreArray(statuses))
      << "the README's table of exit statuses";

  // The README shows the synopsis as the help begins.
  const std::size_t synopsis = readme.find("Usage: kelvox-flash");
  ASSERT_NE(synopsis, std::string::npos) << "the README shows no usage";
  // Takes the README's text up to the fence that closes the code block. The help may go on after
  // it, but its beginning has to agree character for character.
  const std::string shown = readme.substr(synopsis, readme.find("```", synopsis) - synopsis);
  EXPECT_TRUE(help.starts_with(shown)) << "the README's usage differs from the help:\n" << shown;
}

TEST_F(FlashCliTest, AFlashFileThatCannotBeUsedStopsTheToolBeforeTheUnitIsTouched) {
  const fs::path firmware = Firmware(Small());
  // One byte more than the flash holds, the smallest file that is too large.
  WriteBytes(dir / "too-large.bin", std::string(IMAGE_SIZE + 1, '\0'));
  const fs::path fifo = dir / "flash.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* option;
    fs::path file;
    int status;
  };
  const std::vector<Case> cases = {
      {"--save-flash", dir / "no-such-dir" / "out.bin", 73},
      {"--save-flash", firmware, 64},  // would destroy the firmware file: a usage error
      {"--virtual-flash", dir / "absent.bin", 66},
      {"--virtual-flash", dir / "too-large.bin", 65},
      // Neither may block the tool or run it on for ever.
      {"--save-flash", fifo, 73},
      {"--save-flash", dir, 73},
      {"--virtual-flash", fifo, 66},
      {"--virtual-flash", dir, 66},
      {"--virtual-flash", "/dev/zero", 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.file.string());
    // The firmware file is valid in each run, so only the file given with the option can be what
    // stops the tool.
    const ChildResult run =
        RunChild(FLASH, {"--virtual-unit", "--firmware", firmware.string(), c.option, c.file.string()});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "") << "the run started";
    EXPECT_THAT(run.err, HasSubstr(std::string("kelvox-flash: ") + c.option + " " + c.file.string() + ": "));
  }
  // Checked after all the cases, because one of them named the firmware file as the --save-flash
  // target. The file's text is compared here, not its decoded image.
  std::ifstream file(firmware, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
            generated.text)
      << "the firmware file was overwritten";
}

// --- Several units -----------------------------------------------------------

std::string UnitLine(int n) {
  // Builds the line --list prints for virtual unit n. The zeros are fixed, so it is right for 1 to
  // 9 only: 3 gives VIRTUAL-0003, but 10 would give five digits.
  return "virtual:kelvox-unit-" + std::to_string(n) + "  port virtual  serial \"VIRTUAL-000" +
         std::to_string(n) +
         "\"  manufacturer \"Kelvox\"  product \"Kelvox unit (virtual, bootloader)\"  release 1.10";
}

TEST_F(FlashCliTest, ListsEveryUnitAsLinesOrAsJson) {
  const ChildResult lines = RunChild(FLASH, {"--virtual-units", "3", "--list"});
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines.out, UnitLine(1) + "\n" + UnitLine(2) + "\n" + UnitLine(3) + "\n");
  EXPECT_EQ(lines.err, "");

  const ChildResult json = RunChild(FLASH, {"--virtual-units", "2", "--list", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  // Compared byte for byte, so field order, indentation and the comma between objects are all
  // fixed. The port is null here although the text form prints "port virtual" for the same unit.
  EXPECT_EQ(
      json.out,
      "[\n"
      "  "
      "{\"node\":\"virtual:kelvox-unit-1\",\"vendor_id\":\"1209\",\"product_id\":\"4b58\",\"port\":null,"
      "\"serial\":\"VIRTUAL-0001\","
      "\"manufacturer\":\"Kelvox\",\"product\":\"Kelvox unit (virtual, bootloader)\",\"release\":\"1.10\"},\n"
      "  "
      "{\"node\":\"virtual:kelvox-unit-2\",\"vendor_id\":\"1209\",\"product_id\":\"4b58\",\"port\":null,"
      "\"serial\":\"VIRTUAL-0002\","
      "\"manufacturer\":\"Kelvox\",\"product\":\"Kelvox unit (virtual, bootloader)\",\"release\":\"1.10\"}\n"
      "]\n");

  const ChildResult chosen = RunChild(FLASH, {"--virtual-units", "3", "--list", "--serial", "VIRTUAL-0003"});
  EXPECT_EQ(chosen.status, 0);
  EXPECT_EQ(chosen.out, UnitLine(3) + "\n");
  // With no match the status reports the failure, yet the output is still a valid, empty JSON
  // array that a script can parse.
  const ChildResult none = RunChild(FLASH, {"--virtual-units", "3", "--list", "--json", "--serial", "X"});
  EXPECT_EQ(none.status, 69);
  EXPECT_EQ(none.out, "[]\n");
}

TEST_F(FlashCliTest, FlashesTheChosenUnitOnly) {
  const fs::path firmware = Firmware(Small());
  // Three ways to name the same second unit: by serial, by node, and by node after an '='. Each
  // has to lead to the same log and the same flash.
  const std::vector<std::vector<std::string>> choices = {{"--serial", "VIRTUAL-0002"},
                                                         {"--device", "virtual:kelvox-unit-2"},
                                                         {"--device=virtual:kelvox-unit-2"}};
  for (const std::vector<std::string>& choice : choices) {
    SCOPED_TRACE(choice.front());
    const fs::path saved = dir / "saved.bin";
    std::vector<std::string> arguments = {"--virtual-units", "3",           "--firmware", firmware.string(),
                                          "--save-flash",    saved.string()};
    arguments.insert(arguments.end(), choice.begin(), choice.end());
    const ChildResult run = RunChild(FLASH, arguments);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The tool showed the window the chosen unit alone: no count to report.
    EXPECT_THAT(LogLines(run.out), ElementsAreArray(SERIAL_UPDATE_LINES));
    EXPECT_TRUE(ReadBytes(saved) == generated.image)
        << "the chosen unit's flash differs from the file's image";
    // Without this, a later run that saved nothing would be compared with the file of the run
    // before and pass.
    fs::remove(saved);
  }
}

TEST_F(FlashCliTest, RefusesToGuessAmongSeveralUnitsAndListsWhatIsThereWhenAChoiceMatchesNone) {
  const fs::path firmware = Firmware(Small());
  const fs::path saved = dir / "saved.bin";
  const struct {
    std::vector<std::string> choice;
    int status;
    std::string said;
  } cases[] = {
      {{}, 64, "kelvox-flash: found 3 units; choose one with --serial TEXT, --port PATH or --device NODE:\n"},
      {{"--serial", "VIRTUAL-0009"},
       69,
       "kelvox-flash: no unit matches --serial VIRTUAL-0009; the units attached:\n"},
      {{"--port", "1-2.3"}, 69, "kelvox-flash: no unit matches --port 1-2.3; the units attached:\n"},
      {{"--device", "/dev/hidraw0"},
       69,
       "kelvox-flash: no unit matches --device /dev/hidraw0; the units attached:\n"},
  };
  // The first case makes no choice at all, which is a usage error (64); the others name a unit
  // that is not there (69). All of them list the three units, so the user can pick one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> arguments = {"--virtual-units", "3",           "--firmware", firmware.string(),
                                          "--save-flash",    saved.string()};
    arguments.insert(arguments.end(), c.choice.begin(), c.choice.end());
    const ChildResult run = RunChild(FLASH, arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "") << "a unit was touched";
    // The whole of standard error is compared: the heading, then each unit in the form --list
    // prints, indented by two spaces.
    EXPECT_EQ(run.err, c.said + "  " + UnitLine(1) + "\n  " + UnitLine(2) + "\n  " + UnitLine(3) + "\n");
    // The same path is used for each case and never removed, so a file left by any of the refused
    // runs would be noticed.
    EXPECT_FALSE(fs::exists(saved)) << "the refused run left a --save-flash file";
  }
}

}  // namespace
