/*
 * Checks the parts of the virtual-unit tool that work without a uhid device, then runs the built
 * tool where it must stop before it has one. Command lines are parsed into a UnitCommand and
 * compared field by field. The node search and the request log work on files under the temporary
 * directory, whose names carry the process id so that test processes running side by side do not
 * collide. The last tests start the executable through a shell and compare its whole output and
 * exit status.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/bootloader_commands.h"
#include "tests/emulator/unit_exchange.h"
#include "tools/virtual-unit/hidraw_node.h"
#include "tools/virtual-unit/report_server.h"
#include "tools/virtual-unit/request_log.h"
#include "tools/virtual-unit/unit_command.h"

namespace {

namespace fs = std::filesystem;

// Takes the arguments without a program name in front. The error text is dropped, since these
// tests look at acceptance and at the parsed values.
bool Parse(std::vector<const char*> args, UnitCommand& command) {
  std::string error;
  return ParseUnitCommand(static_cast<int>(args.size()), args.data(), command, &error);
}

// Mixes the spellings "--name value" and "--name=value", and decimal with 0x numbers, so both
// forms of each stay accepted.
TEST(VirtualUnitToolTest, TakesTheFaultsFromTheCommandLine) {
  UnitCommand command;
  ASSERT_TRUE(Parse({"--version-answer",
                     "2.7",
                     "--silent-until=3",
                     "--drop-every",
                     "4",
                     "--corrupt-crc-every",
                     "5",
                     "--answer-twice",
                     "--answer-delay",
                     "250",
                     "--corrupt-flash",
                     "0x9D000010",
                     "--erase-time",
                     "900",
                     "--program-time=7",
                     "--save-flash",
                     "out.bin",
                     "--front",
                     "uhid",
                     "--uhid",
                     "/tmp/u",
                     "--serial",
                     "JIG-A 1",
                     "--unasked-crc",
                     "right",
                     "--request-log",
                     "requests.log",
                     "--unasked-crc-delay",
                     "4250",
                     "--unasked-crc-frame=split",
                     "--crc-time",
                     "3"},
                    command));
  const BootloaderFaults& f = command.faults;
  EXPECT_EQ(f.versionMajor, 2);
  EXPECT_EQ(f.versionMinor, 7);
  EXPECT_EQ(f.silentUntilRequest, 3);
  EXPECT_EQ(f.dropEveryKthAnswer, 4);
  EXPECT_EQ(f.corruptCrcEveryKthAnswer, 5);
  EXPECT_TRUE(f.answerTwice);
  EXPECT_EQ(f.answerDelay.count(), 250);
  EXPECT_EQ(f.corruptFlashAddress, 0x9D000010u);
  EXPECT_EQ(f.eraseTime.count(), 900);
  EXPECT_EQ(f.programTimePerPacket.count(), 7);
  EXPECT_EQ(f.unaskedCrc, BootloaderFaults::UnaskedCrc::Right);
  // Counted in microseconds, so 4250 is 4.25 ms. The field is a list, and a single number gives a
  // list of one.
  EXPECT_EQ(f.unaskedCrcDelays, std::vector<std::chrono::microseconds>{std::chrono::microseconds(4250)});
  EXPECT_EQ(f.unaskedCrcFrame, BootloaderFaults::UnaskedCrcFrame::Split);
  EXPECT_EQ(f.crcTime.count(), 3);
  // --silent-until sets its own field and leaves the overall silence off.
  EXPECT_FALSE(f.silent);
  EXPECT_EQ(command.saveFlash, "out.bin");
  EXPECT_EQ(command.uhidPath, "/tmp/u");
  EXPECT_EQ(command.serial, "JIG-A 1");
  EXPECT_EQ(command.requestLog, "requests.log");

  // A fresh command for each parse, so fields the arguments do not name show their defaults. The
  // checks on this one after the third parse rely on that.
  UnitCommand silent;
  ASSERT_TRUE(Parse({"--silent", "--silent-from", "9"}, silent));
  EXPECT_TRUE(silent.faults.silent);
  EXPECT_EQ(silent.faults.silentFromRequest, 9);
  EXPECT_EQ(silent.faults.unaskedCrc, BootloaderFaults::UnaskedCrc::None);
  UnitCommand wrong;
  ASSERT_TRUE(Parse(
      {"--unasked-crc=wrong", "--unasked-crc-frame", "rest", "--unasked-crc-delay", "0,250,0x10"}, wrong));
  EXPECT_EQ(wrong.faults.unaskedCrc, BootloaderFaults::UnaskedCrc::Wrong);
  EXPECT_EQ(wrong.faults.unaskedCrcFrame, BootloaderFaults::UnaskedCrcFrame::Rest);
  // The delays keep their order, and each item may be decimal or hex: "0,250,0x10" gives 0, 250
  // and 16. The outer parentheses keep the macro from splitting its argument at the commas inside
  // the braces.
  EXPECT_EQ(wrong.faults.unaskedCrcDelays, (std::vector<std::chrono::microseconds>{
                                               std::chrono::microseconds(0), std::chrono::microseconds(250),
                                               std::chrono::microseconds(16)}));
  EXPECT_TRUE(silent.faults.unaskedCrcDelays.empty());
  EXPECT_EQ(silent.faults.unaskedCrcFrame, BootloaderFaults::UnaskedCrcFrame::Whole);
}

TEST(VirtualUnitToolTest, RefusesBadArguments) {
  // A version needs two parts that each fit a byte, so "1" and "256.0" fail. 0x1FFFFFFFF needs 33
  // bits where an address has 32. "3x" has trailing text, "5," and ",5" hold an empty item, and
  // "1.5" is not a whole number. An option without its value, an empty value after "=" and a word
  // that is no option are refused too.
  const std::vector<std::vector<const char*>> bad = {{"--bogus"},
                                                     {"--version-answer", "1"},
                                                     {"--version-answer", "256.0"},
                                                     {"--drop-every", "-1"},
                                                     {"--answer-delay"},
                                                     {"--front", "floppy"},
                                                     {"--corrupt-flash", "0x1FFFFFFFF"},
                                                     {"--silent-until", "3x"},
                                                     {"--unasked-crc", "maybe"},
                                                     {"--unasked-crc-frame", "half"},
                                                     {"--unasked-crc-delay", "-5"},
                                                     {"--unasked-crc-delay", "5,"},
                                                     {"--unasked-crc-delay", ",5"},
                                                     {"--crc-time", "1.5"},
                                                     {"--save-flash="},
                                                     {"--request-log="},
                                                     {"stray"}};
  for (const auto& args : bad) {
    UnitCommand command;
    EXPECT_FALSE(Parse(args, command)) << args[0];
  }
}

TEST(VirtualUnitToolTest, FindsTheHidrawNodeOfItsOwnDeviceInSysfs) {
  const fs::path root = fs::temp_directory_path() / ("kelvox-sysfs-" + std::to_string(::getpid()));
  const auto device = [&](const char* name, const char* uniq, const char* hidraw) {
    const fs::path dir = root / "bus/hid/devices" / name;
    fs::create_directories(dir);
    // The ids written here are the same for each device, even for the directory named 4B59. That
    // second device matches in serial and uevent ids, so only its directory name can rule it out.
    // The temporary stream closes at the end of the statement, which puts the text on disk before
    // the search.
    std::ofstream(dir / "uevent") << "DRIVER=hid-generic\nHID_ID=0003:00001209:00004B58\nHID_UNIQ=" << uniq
                                  << "\nMODALIAS=hid:b0003g0001v00001209p00004B58\n";
    if (hidraw != nullptr) {
      fs::create_directories(dir / "hidraw" / hidraw);
    }
  };
  device("0003:1209:4B58.0001", "kelvox-virtual-unit-1", "hidraw0");  // another instance
  device("0003:1209:4B59.0002", "kelvox-virtual-unit-2", "hidraw1");  // other ids
  // One device has the right ids and another serial, the other the right serial and another id.
  // Both must match.
  EXPECT_EQ(FindHidrawNode(root, 0x1209, 0x4B58, "kelvox-virtual-unit-2"), "");
  device("0003:1209:4B58.0003", "kelvox-virtual-unit-2", nullptr);  // hidraw not bound yet
  // The right device without a hidraw directory gives an empty result, not an error, so a caller
  // can ask again until the node appears.
  EXPECT_EQ(FindHidrawNode(root, 0x1209, 0x4B58, "kelvox-virtual-unit-2"), "");
  fs::create_directories(root / "bus/hid/devices/0003:1209:4B58.0003/hidraw/hidraw5");
  EXPECT_EQ(FindHidrawNode(root, 0x1209, 0x4B58, "kelvox-virtual-unit-2"), "/dev/hidraw5");
  // A missing sysfs tree is an empty result as well.
  EXPECT_EQ(FindHidrawNode(root / "missing", 0x1209, 0x4B58, "kelvox-virtual-unit-2"), "");
  fs::remove_all(root);
}

// Seconds since boot, as /proc/uptime gives them.
double Uptime() {
  // Stays 0 if the file cannot be read.
  double seconds = 0;
  std::ifstream("/proc/uptime") >> seconds;
  return seconds;
}

TEST(VirtualUnitToolTest, LogsEachRequestWithItsTimeSinceBootAsItArrives) {
  const fs::path path =
      fs::temp_directory_path() / ("kelvox-requests-" + std::to_string(::getpid()) + ".log");
  // Opening the log has to clear this line. If it stayed, reading "left" as a number would fail at
  // once and the list of commands would come out empty.
  std::ofstream(path) << "left by an earlier unit\n";
  RequestLog log;
  std::string error;
  ASSERT_TRUE(log.Open(path.string(), &error)) << error;
  ReportServer server;
  // The callback holds a reference to the log, which is declared before the server and so outlives
  // it.
  server.WatchRequests([&log](std::uint8_t command) { log.Record(command); });
  const double before = Uptime();
  for (const Bytes& frame :
       {RequestFrame(BOOTCMD_VERSION), RequestFrame(BOOTCMD_ERASE), RequestFrame(BOOTCMD_WRITE, {0}),
        RequestFrame(BOOTCMD_CRC, CrcPayload(0, 4)), RequestFrame(0x7E)}) {
    // These reports carry no leading number byte, unlike the 65 bytes that
    // VirtualUnit::WriteReport takes.
    for (const Report& report : ReportsOf(frame)) server.TakeOutputReport(report.data(), report.size());
  }
  const double after = Uptime();

  // The log is still open here, so the lines are found only if each was flushed as it was
  // recorded.
  std::ifstream written(path);
  std::vector<std::string> commands;
  double time = 0;
  std::string command;
  while (written >> time >> command) {
    commands.push_back(command);
    // /proc/uptime gives hundredths of a second, so a time may seem to lie up to 0.01 s outside
    // the two readings.
    EXPECT_GE(time, before - 0.01);
    EXPECT_LE(time, after + 0.01);
  }
  // 0x7E is none of the four commands and is logged as "other".
  EXPECT_EQ(commands, (std::vector<std::string>{"version", "erase", "write", "crc", "other"}));
  fs::remove(path);
}

// The tool's own output and exit status for these arguments.
struct ToolEnd {
  std::string output;
  // Remains -1 when the tool could not be started or did not exit by itself, such as after a
  // signal.
  int status = -1;
};
// The arguments go through a shell unquoted, so a value with spaces needs its own quotes. Standard
// error is merged into the output, because the messages checked may come on either stream.
ToolEnd RunTool(const std::string& arguments) {
  const std::string command = std::string(KELVOX_VIRTUAL_UNIT_EXE) + " " + arguments + " 2>&1";
  FILE* run = ::popen(command.c_str(), "r");
  ToolEnd end;
  if (run == nullptr) return end;
  char buffer[256];
  // Reads to the end before pclose, so the tool can write all it has. A line longer than 255
  // characters comes in pieces that the appending joins again.
  while (std::fgets(buffer, sizeof buffer, run) != nullptr) {
    end.output += buffer;
  }
  const int status = ::pclose(run);
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return end;
}

TEST(VirtualUnitToolTest, SaysPlainlyWhenUhidIsMissingAndFails) {
  const ToolEnd end = RunTool("--uhid /nonexistent/uhid");
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.output,
            "kelvox-virtual-unit: /nonexistent/uhid is not available: No such file or directory "
            "(is the uhid module loaded?)\n");
}

TEST(VirtualUnitToolTest, ARequestLogItCannotWriteStopsItBeforeTheDeviceIsMade) {
  // Both paths are unusable, so the message tells which was tried first. Only the log's complaint
  // may appear.
  const ToolEnd end = RunTool("--uhid /nonexistent/uhid --request-log /nonexistent/requests.log");
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.output,
            "kelvox-virtual-unit: cannot write the request log: /nonexistent/requests.log: "
            "No such file or directory\n");
}

}  // namespace
