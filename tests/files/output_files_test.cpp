// Every file the tools write, through their real executables, whatever the
// path and whatever goes wrong: a link is followed (to a file that is not
// there yet too) and a loop refused, an existing file keeps its mode, a full
// disk leaves the old file as it was and no part beside it (nor a new empty
// record file), the parts a killed run left are gone after the next while a
// live writer's stay, the record file stays one JSON object per line, and
// no two outputs may name one file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/generated_firmware.h"
#include "tools/hexgen/hex_generator.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string FLASH = KELVOX_FLASH_EXE;
const std::string HEXGEN = KELVOX_HEXGEN_EXE;
constexpr std::uintmax_t IMAGE_AREA = 0x500000;
// A pid no process has: above the kernel's pid_max.
constexpr const char* DEAD_PID = "4194305";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs path with its arguments under a limit on the size of any file it
// writes (as a full disk would stop it), SIGXFSZ ignored so that the write
// fails instead.
ChildResult RunWithFileLimit(const std::string& path, std::vector<std::string> arguments, int kib) {
  arguments.insert(arguments.begin(),
                   {"-c", "ulimit -f " + std::to_string(kib) + "; trap '' XFSZ; exec \"$0\" \"$@\"", path});
  return RunChild("/bin/bash", arguments);
}

class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvox-outputs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    HexGenOptions options;
    options.size = 4 * 1024;
    firmware = dir / "firmware.hex";
    WriteGeneratedHex(firmware, options);
  }
  void TearDown() override { fs::remove_all(dir); }

  ChildResult Flash(std::vector<std::string> more) {
    std::vector<std::string> arguments = {"--virtual-unit", "--firmware", firmware.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunChild(FLASH, arguments);
  }
  // The names left in dir, firmware.hex aside.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path() != firmware) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
  fs::path firmware;
};

// The dump, and hexgen's file, through a link: the file it names is written
// and the link stays, an absolute link as a relative one; a dangling link
// gets its file made; a loop is refused
// and nothing is made.
TEST_F(OutputFilesTest, ALinkIsFollowedToItsFileEvenOneNotThereYetAndALoopIsRefused) {
  fs::create_symlink("dump.bin", dir / "to-dump");
  fs::create_symlink("made.hex", dir / "to-hex");
  std::ofstream(dir / "old.bin") << "the old dump";
  fs::create_symlink(dir / "old.bin", dir / "to-old");
  ASSERT_EQ(Flash({"--save-flash", (dir / "to-dump").string()}).status, 0);
  ASSERT_EQ(Flash({"--save-flash", (dir / "to-old").string()}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "to-old"));
  EXPECT_EQ(fs::file_size(dir / "old.bin"), IMAGE_AREA);
  const ChildResult hexgen = RunChild(HEXGEN, {"--size", "1K", "--out", (dir / "to-hex").string()});
  ASSERT_EQ(hexgen.status, 0) << hexgen.err;
  EXPECT_TRUE(fs::is_symlink(dir / "to-dump"));
  EXPECT_EQ(fs::file_size(dir / "dump.bin"), IMAGE_AREA);
  EXPECT_TRUE(fs::is_symlink(dir / "to-hex"));
  EXPECT_TRUE(ReadText(dir / "made.hex").starts_with(":"));

  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  const ChildResult loop = Flash({"--save-flash", (dir / "loop-a").string()});
  EXPECT_EQ(loop.status, 73);
  EXPECT_THAT(loop.err, HasSubstr("Too many levels of symbolic links"));
  const ChildResult hexLoop = RunChild(HEXGEN, {"--size", "1K", "--out", (dir / "loop-a").string()});
  EXPECT_NE(hexLoop.status, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"dump.bin", "loop-a", "loop-b", "made.hex", "old.bin",
                                               "to-dump", "to-hex", "to-old"}));
}

TEST_F(OutputFilesTest, AnExistingFileKeepsItsMode) {
  for (const char* name : {"dump.bin", "made.hex"}) {
    std::ofstream(dir / name) << "old";
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  ASSERT_EQ(Flash({"--save-flash", (dir / "dump.bin").string()}).status, 0);
  ASSERT_EQ(RunChild(HEXGEN, {"--size", "1K", "--out", (dir / "made.hex").string()}).status, 0);
  for (const char* name : {"dump.bin", "made.hex"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(ReadText(dir / name), "old");
  }
}

// The disk fills: the old file is left whole, no part stays beside it, and a
// good update says last that its dump was not written.
TEST_F(OutputFilesTest, AFullDiskLeavesTheOldFileAsItWasAndNoPartBesideIt) {
  std::ofstream(dir / "dump.bin") << "the old dump";
  std::ofstream(dir / "made.hex") << "the old file";
  const ChildResult flash = RunWithFileLimit(
      FLASH, {"--virtual-unit", "--firmware", firmware.string(), "--save-flash", (dir / "dump.bin").string()},
      1024);
  EXPECT_EQ(flash.status, 73) << flash.out << flash.err;
  EXPECT_THAT(flash.out, HasSubstr("info: Update Success"));
  EXPECT_TRUE(flash.err.ends_with(
      "kelvox-flash: the unit is updated and verified, but the --save-flash file could not be written\n"))
      << flash.err;
  const ChildResult hexgen =
      RunWithFileLimit(HEXGEN, {"--size", "256K", "--out", (dir / "made.hex").string()}, 64);
  EXPECT_NE(hexgen.status, 0);
  EXPECT_EQ(ReadText(dir / "dump.bin"), "the old dump");
  EXPECT_EQ(ReadText(dir / "made.hex"), "the old file");
  EXPECT_EQ(Names(), (std::vector<std::string>{"dump.bin", "made.hex"}));
}

// A part no writer holds (a killed run's) is gone after the next run beside
// it, which leaves none of its own. A part a live writer holds locked stays
// whatever PID its name carries (a writer in another PID namespace), and so
// does another user's.
TEST_F(OutputFilesTest, APartNoWriterHoldsIsGoneAfterTheNextRunALiveOrAnotherUsersStays) {
  std::ofstream(dir / (std::string("dump.bin.") + DEAD_PID + ".part")) << "half a dump";
  std::ofstream(dir / (std::string("made.hex.") + DEAD_PID + ".part")) << ":10";
  std::ofstream(dir / "dump.bin.1.part") << "a part whose writer has gone, whatever runs as PID 1";
  const fs::path live = dir / "dump.bin.4194306.part";
  std::ofstream(live) << "a live writer's part, its PID of another namespace";
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::vector<std::string> staying = {"dump.bin", "dump.bin.4194306.part", "made.hex"};
  if (::geteuid() == 0) {
    std::ofstream(dir / "made.hex.77.part") << "another user's part";
    ASSERT_EQ(::chown((dir / "made.hex.77.part").c_str(), 65534, 65534), 0);
    staying.push_back("made.hex.77.part");
  }
  ASSERT_EQ(Flash({"--save-flash", (dir / "dump.bin").string()}).status, 0);
  ASSERT_EQ(RunChild(HEXGEN, {"--size", "1K", "--out", (dir / "made.hex").string()}).status, 0);
  ::close(held);
  EXPECT_EQ(Names(), staying);
}

// Killed mid-write for real: the old dump is whole under its name, and the
// part the killed run left is gone after the next run.
TEST_F(OutputFilesTest, AKilledRunLeavesTheOldFileWholeAndTheNextRunTakesItsPartAway) {
  std::ofstream(dir / "dump.bin") << "the old dump";
  HexGenOptions options;
  options.size = 64 * 1024;
  GeneratedHex hex;
  std::string error;
  ASSERT_TRUE(GenerateHex(options, hex, &error)) << error;
  const fs::path slow = dir / "slow.hex";
  std::ofstream(slow, std::ios::binary) << hex.text;
  const ChildResult killed =
      RunChildSignalledOn(FLASH,
                          {"--virtual-unit", "--usb-timing", "--firmware", slow.string(), "--save-flash",
                           (dir / "dump.bin").string()},
                          ChildOutput::Pipe, std::regex(R"(Write Flash\.\.\.)"), SIGKILL);
  EXPECT_EQ(killed.status, -1) << "not killed";
  EXPECT_EQ(ReadText(dir / "dump.bin"), "the old dump");
  EXPECT_EQ(Names().size(), 3u) << "dump.bin, slow.hex and the killed run's part";
  ASSERT_EQ(Flash({"--save-flash", (dir / "dump.bin").string()}).status, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"dump.bin", "slow.hex"}));
  EXPECT_EQ(fs::file_size(dir / "dump.bin"), IMAGE_AREA);
}

// Every line of the record file stays one JSON object: a record that does
// not fit on the disk is cut back whole, and one that follows a line left
// without its newline starts a line of its own.
TEST_F(OutputFilesTest, TheRecordFileStaysOneJsonObjectPerLine) {
  const fs::path report = dir / "bench.jsonl";
  ASSERT_EQ(Flash({"--report", report.string()}).status, 0);
  const std::string one = ReadText(report);
  // Just under 1 KiB: the next record does not fit under a 1 KiB limit.
  std::ofstream(report, std::ios::app) << std::string(1000 - one.size() - 1, ' ') << "\n";
  const std::string before = ReadText(report);
  const ChildResult full = RunWithFileLimit(
      FLASH, {"--virtual-unit", "--firmware", firmware.string(), "--report", report.string()}, 1);
  EXPECT_EQ(full.status, 73) << full.err;
  EXPECT_THAT(full.err, HasSubstr("but its --report record could not be written"));
  EXPECT_EQ(ReadText(report), before) << "a part of the record was left";

  // A new record file is made only with its first record whole in it.
  const fs::path fresh = dir / "fresh.jsonl";
  const ChildResult none = RunWithFileLimit(
      FLASH, {"--virtual-unit", "--firmware", firmware.string(), "--report", fresh.string()}, 0);
  EXPECT_EQ(none.status, 73) << none.err;
  EXPECT_FALSE(fs::exists(fresh)) << "an empty record file was left";
  EXPECT_EQ(Names(), (std::vector<std::string>{"bench.jsonl"}));

  std::ofstream(report, std::ios::trunc) << one.substr(0, one.size() - 1);  // no last newline
  ASSERT_EQ(Flash({"--report", report.string()}).status, 0);
  std::istringstream lines(ReadText(report));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
  EXPECT_EQ(count, 2);
}

// hexgen never writes over what it reads, nor twice into one file.
TEST_F(OutputFilesTest, HexgenRefusesAnOutputThatIsItsInputOrBothOutputsInOneFile) {
  fs::create_symlink("firmware.hex", dir / "also-firmware.hex");
  const std::string before = ReadText(firmware);
  const struct {
    std::vector<std::string> arguments;
    const char* said;
  } cases[] = {
      {{"--image-of", firmware.string(), "--image", firmware.string()}, "it is the file --image-of reads"},
      {{"--image-of", firmware.string(), "--image", (dir / "also-firmware.hex").string()},
       "it is the file --image-of reads"},
      {{"--size", "1K", "--out", (dir / "same").string(), "--image", (dir / "./same").string()},
       "--out and --image name the same file"},
      {{"--size", "1K", "--out", firmware.string(), "--image", (dir / "also-firmware.hex").string()},
       "--out and --image name the same file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const ChildResult run = RunChild(HEXGEN, c.arguments);
    EXPECT_EQ(run.status, 64);
    EXPECT_THAT(run.err, HasSubstr(c.said));
    EXPECT_EQ(ReadText(firmware), before);
  }
  EXPECT_FALSE(fs::exists(dir / "same"));
}

// Two outputs on one file, also through a link or a hard link, or one on the
// firmware file: a usage error before anything is opened for writing.
TEST_F(OutputFilesTest, TwoOutputsOnOneFileAreAUsageErrorAndNothingIsWritten) {
  const fs::path records = dir / "records.jsonl";
  std::ofstream(records) << "{\"earlier\":1}\n";
  fs::create_symlink("records.jsonl", dir / "to-records");
  ASSERT_EQ(::link(records.c_str(), (dir / "also-records").c_str()), 0);
  fs::create_symlink("firmware.hex", dir / "to-firmware");
  const std::string r = records.string();
  const std::string link = (dir / "to-records").string();
  const std::string hard = (dir / "also-records").string();
  const std::string fresh = (dir / "new.bin").string();
  const struct {
    std::vector<std::string> arguments;
    std::string said;
  } cases[] = {
      {{"--report", r, "--log", r}, "--report and --log name the same file: " + r},
      {{"--report", r, "--save-flash", r}, "--report and --save-flash name the same file: " + r},
      {{"--report", r, "--save-flash", link}, "--report and --save-flash name the same file: " + r},
      {{"--log", hard, "--report", r}, "--report and --log name the same file: " + r},
      {{"--log", fresh, "--save-flash", (dir / "." / "new.bin").string()},
       "--log and --save-flash name the same file: " + fresh},
      {{"--log", (dir / "to-firmware").string()},
       "--log " + (dir / "to-firmware").string() + ": it is the firmware file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const ChildResult run = Flash(c.arguments);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kelvox-flash: " + c.said + "\nTry 'kelvox-flash --help' for more information.\n");
    EXPECT_EQ(ReadText(records), "{\"earlier\":1}\n");
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"also-records", "records.jsonl", "to-firmware", "to-records"}));
  }
}

}  // namespace
