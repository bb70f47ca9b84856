// Found by the fault-injection run: a unit that answers every request twice
// sends the second copy of an answer after the window has built its next
// command. That stale copy must not cancel the new command's tries, or
// nothing is ever sent again, no notice comes and the window waits forever.
// The worker's steps are driven one at a time so that the copy lands exactly
// between the build and the first send.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "emulator/bootloader_model.h"
#include "emulator/virtual_unit.h"
#include "protocol/frame_encoding.h"
#include "tests/link/link_probe.h"
#include "tools/hexgen/hex_generator.h"

namespace {

// A firmware of one write packet, so the last write answer comes at once.
class OnePacketFirmware {
 public:
  OnePacketFirmware() {
    HexGenOptions options;
    options.size = 64;
    options.records = HexGenOptions::Records::Size16;
    options.gaps = false;
    options.overlap = false;
    GeneratedHex hex;
    std::string error;
    EXPECT_TRUE(GenerateHex(options, hex, &error)) << error;
    EXPECT_LE(hex.lines, WRITE_RECORDS_PER_PACKET);
    m_path = ::testing::TempDir() + "kelvox-stale-answer-" + std::to_string(getpid()) + ".hex";
    std::ofstream(m_path) << hex.text;
  }
  ~OnePacketFirmware() { unlink(m_path.c_str()); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

struct StaleCase {
  const char* name;
  std::uint8_t answeredTwice;  // its second answer comes late
  std::uint16_t answeredTries;
  std::uint8_t next;  // built by the window on the first answer
  std::uint16_t nextTries;
  std::uint16_t nextInterval;
};

class StaleAnswer : public ::testing::TestWithParam<StaleCase> {
 protected:
  StaleAnswer() {
    VirtualUnitOptions options;
    options.faults.answerTwice = true;
    unit = std::make_unique<VirtualUnit>(options);
    link = std::make_unique<CBootloaderLink>(*unit);
  }

  int Requests() const {
    int count = 0;
    unit->Inspect([&count](const BootloaderModel& model) { count = model.RequestsReceived(); });
    return count;
  }

  OnePacketFirmware firmware;
  std::unique_ptr<VirtualUnit> unit;
  std::unique_ptr<CBootloaderLink> link;
};

TEST_P(StaleAnswer, SecondCopyOfTheLastAnswerDoesNotCancelTheNextCommand) {
  const StaleCase& c = GetParam();
  ASSERT_TRUE(link->LoadHexFile(firmware.Path().c_str())) << link->GetLoadFailure();
  link->OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, WindowHandle{});
  ASSERT_EQ(link->IsAttached(), 1);

  ASSERT_TRUE(link->BuildCommand(c.answeredTwice, c.answeredTries, 500));
  BootloaderLinkProbe::ReceiveStep(*link);  // the read the build's wake-up ends
  BootloaderLinkProbe::TransmitStep(*link);
  BootloaderLinkProbe::ReceiveStep(*link);  // the first copy: the command is answered
  ASSERT_EQ(BootloaderLinkProbe::TriesLeft(*link), 0);

  ASSERT_TRUE(link->BuildCommand(c.next, c.nextTries, c.nextInterval));
  BootloaderLinkProbe::ReceiveStep(*link);  // the wake-up
  BootloaderLinkProbe::ReceiveStep(*link);  // the second copy, now stale
  const int before = Requests();
  BootloaderLinkProbe::TransmitStep(*link);

  EXPECT_EQ(Requests(), before + 1) << "the next command was never sent";
  EXPECT_EQ(BootloaderLinkProbe::Command(*link), c.next);
  EXPECT_EQ(BootloaderLinkProbe::TriesLeft(*link), c.nextTries - 1);
  const std::vector<std::uint8_t> frame = BootloaderLinkProbe::TxFrame(*link);
  ASSERT_GE(frame.size(), 2u);
  EXPECT_EQ(frame[1] == FRAME_DLE ? frame[2] : frame[1], c.next) << "the next command's frame was replaced";
}

INSTANTIATE_TEST_SUITE_P(
    FaultRun, StaleAnswer,
    ::testing::Values(StaleCase{"VersionThenErase", BOOTCMD_VERSION, 30, BOOTCMD_ERASE, 3, 5000},
                      StaleCase{"EraseThenWrite", BOOTCMD_ERASE, 3, BOOTCMD_WRITE, 3, 500},
                      StaleCase{"LastWriteThenCrc", BOOTCMD_WRITE, 3, BOOTCMD_CRC, 3, 5000}),
    [](const ::testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.name); });

}  // namespace
