#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/virtual-unit/hidraw_node.h"
#include "tools/virtual-unit/unit_command.h"

namespace {

namespace fs = std::filesystem;

bool Parse(std::vector<const char*> args, UnitCommand& command) {
  std::string error;
  return ParseUnitCommand(static_cast<int>(args.size()), args.data(), command, &error);
}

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
                     "right"},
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
  EXPECT_FALSE(f.silent);
  EXPECT_EQ(command.saveFlash, "out.bin");
  EXPECT_EQ(command.uhidPath, "/tmp/u");
  EXPECT_EQ(command.serial, "JIG-A 1");

  UnitCommand silent;
  ASSERT_TRUE(Parse({"--silent", "--silent-from", "9"}, silent));
  EXPECT_TRUE(silent.faults.silent);
  EXPECT_EQ(silent.faults.silentFromRequest, 9);
  EXPECT_EQ(silent.faults.unaskedCrc, BootloaderFaults::UnaskedCrc::None);
  UnitCommand wrong;
  ASSERT_TRUE(Parse({"--unasked-crc=wrong"}, wrong));
  EXPECT_EQ(wrong.faults.unaskedCrc, BootloaderFaults::UnaskedCrc::Wrong);
}

TEST(VirtualUnitToolTest, RefusesBadArguments) {
  const std::vector<std::vector<const char*>> bad = {{"--bogus"},
                                                     {"--version-answer", "1"},
                                                     {"--version-answer", "256.0"},
                                                     {"--drop-every", "-1"},
                                                     {"--answer-delay"},
                                                     {"--front", "floppy"},
                                                     {"--corrupt-flash", "0x1FFFFFFFF"},
                                                     {"--silent-until", "3x"},
                                                     {"--unasked-crc", "maybe"},
                                                     {"--save-flash="},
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
    std::ofstream(dir / "uevent") << "DRIVER=hid-generic\nHID_ID=0003:00001209:00004B58\nHID_UNIQ=" << uniq
                                  << "\nMODALIAS=hid:b0003g0001v00001209p00004B58\n";
    if (hidraw != nullptr) {
      fs::create_directories(dir / "hidraw" / hidraw);
    }
  };
  device("0003:1209:4B58.0001", "kelvox-virtual-unit-1", "hidraw0");  // another instance
  device("0003:1209:4B59.0002", "kelvox-virtual-unit-2", "hidraw1");  // other ids
  EXPECT_EQ(FindHidrawNode(root, 0x1209, 0x4B58, "kelvox-virtual-unit-2"), "");
  device("0003:1209:4B58.0003", "kelvox-virtual-unit-2", nullptr);  // hidraw not bound yet
  EXPECT_EQ(FindHidrawNode(root, 0x1209, 0x4B58, "kelvox-virtual-unit-2"), "");
  fs::create_directories(root / "bus/hid/devices/0003:1209:4B58.0003/hidraw/hidraw5");
  EXPECT_EQ(FindHidrawNode(root, 0x1209, 0x4B58, "kelvox-virtual-unit-2"), "/dev/hidraw5");
  EXPECT_EQ(FindHidrawNode(root / "missing", 0x1209, 0x4B58, "kelvox-virtual-unit-2"), "");
  fs::remove_all(root);
}

TEST(VirtualUnitToolTest, SaysPlainlyWhenUhidIsMissingAndFails) {
  const std::string command = std::string(KELVOX_VIRTUAL_UNIT_EXE) + " --uhid /nonexistent/uhid 2>&1";
  FILE* run = ::popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, run) != nullptr) {
    output += buffer;
  }
  const int status = ::pclose(run);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(output,
            "kelvox-virtual-unit: /nonexistent/uhid is not available: No such file or directory "
            "(is the uhid module loaded?)\n");
}

}  // namespace
