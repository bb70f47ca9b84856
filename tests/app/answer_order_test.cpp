// Answers out of turn, through the whole window, link and worker: for each
// command an answer that comes just after the tool's retry, one that comes
// twice, and one slipped in before the request has gone out. None of them
// may move the update on by itself: every run ends in the true verdict, with
// each log line once, every step's request sent to the unit, and nothing
// sent once the verdict is known.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emulator/bootloader_model.h"
#include "emulator/virtual_unit.h"
#include "firmware/hex_file.h"
#include "protocol/bootloader_commands.h"
#include "tests/app/shaped_answers.h"
#include "tests/app/updater_harness.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/window_log.h"

namespace {

using Shape = ShapedAnswers::Shape;

struct OrderCase {
  const char* name;
  std::uint8_t command;
  Shape shape;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

// Several 64 KiB segments, so that a write phase started over, or a packet
// lost with its address record, shows in the unit's flash.
const FirmwareFile& Firmware() {
  static const FirmwareFile file = WriteFirmware("segments.hex", {.size = 160 * 1024, .seed = 11});
  return file;
}

// The CRC the tool will compute for the file: a slipped-in CRC answer
// carries it, the most convincing lie there is.
std::vector<std::uint8_t> FileCrcPayload(const std::string& path) {
  CHexFile file;
  EXPECT_TRUE(file.LoadPath(path.c_str()));
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  file.BuildImage(start, length, crc);
  return {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
}

std::vector<std::uint8_t> SlippedPayload(std::uint8_t command, const std::string& path) {
  switch (command) {
    case BOOTCMD_VERSION:
      return {9, 9};
    case BOOTCMD_CRC:
      return FileCrcPayload(path);
    default:
      return {};
  }
}

// The requests' commands with repeats folded: each step once, in order.
std::vector<std::uint8_t> Steps(const std::vector<std::uint8_t>& requests) {
  std::vector<std::uint8_t> steps;
  for (std::uint8_t command : requests) {
    if (steps.empty() || steps.back() != command) steps.push_back(command);
  }
  return steps;
}

class AnswerOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(AnswerOrder, EndsInTheTrueVerdictWithEachLineOnce) {
  const OrderCase& c = GetParam();
  const FirmwareFile& firmware = Firmware();
  // The retries the shapes wait for pass in virtual time.
  VirtualClock clock;
  VirtualUnit unit({}, clock);
  // What an earlier firmware left: a skipped erase would show.
  const std::vector<std::uint8_t> earlier(256 * 1024, 0x00);
  unit.Model().LoadFlash(BootloaderModel::IMAGE_BASE, earlier.data(),
                         static_cast<std::uint32_t>(earlier.size()));
  ShapedAnswers front(unit, c.command, c.shape, SlippedPayload(c.command, firmware.path));

  UpdaterHarness harness;
  std::size_t requestsAtVerdict = 0;
  harness.onLine = [&](HeadlessWindow&, const std::string& line) {
    if (line == "Verification successfull" || line == "Verification failed") {
      requestsAtVerdict = front.Requests().size();
    }
  };
  const UpdaterRecord record = harness.Run(front, firmware.path, clock);

  EXPECT_TRUE(front.Applied()) << "the case never happened";
  EXPECT_THAT(record.lines, testing::ElementsAreArray(UpdateLog()));
  ASSERT_EQ(record.boxes.size(), 1u);
  EXPECT_EQ(record.boxes[0].text, "Update Success");
  std::vector<std::uint8_t> flash(BootloaderModel::IMAGE_SIZE);
  unit.Model().ReadFlash(BootloaderModel::IMAGE_BASE, BootloaderModel::IMAGE_SIZE, flash.data());
  EXPECT_TRUE(flash == firmware.hex.image) << "the unit's flash differs from the file";
  const std::vector<std::uint8_t> requests = front.Requests();
  EXPECT_THAT(Steps(requests),
              testing::ElementsAre(BOOTCMD_VERSION, BOOTCMD_ERASE, BOOTCMD_WRITE, BOOTCMD_CRC));
  EXPECT_EQ(requests.size(), requestsAtVerdict) << "requests went out after the verdict";
}

INSTANTIATE_TEST_SUITE_P(
    Link, AnswerOrder,
    testing::Values(OrderCase{"VersionAfterRetry", BOOTCMD_VERSION, Shape::AfterRetry},
                    OrderCase{"VersionDuplicated", BOOTCMD_VERSION, Shape::Duplicated},
                    OrderCase{"VersionBeforeRequest", BOOTCMD_VERSION, Shape::BeforeRequest},
                    OrderCase{"EraseAfterRetry", BOOTCMD_ERASE, Shape::AfterRetry},
                    OrderCase{"EraseDuplicated", BOOTCMD_ERASE, Shape::Duplicated},
                    OrderCase{"EraseBeforeRequest", BOOTCMD_ERASE, Shape::BeforeRequest},
                    OrderCase{"WriteAfterRetry", BOOTCMD_WRITE, Shape::AfterRetry},
                    OrderCase{"WriteDuplicated", BOOTCMD_WRITE, Shape::Duplicated},
                    OrderCase{"WriteBeforeRequest", BOOTCMD_WRITE, Shape::BeforeRequest},
                    OrderCase{"CrcAfterRetry", BOOTCMD_CRC, Shape::AfterRetry},
                    OrderCase{"CrcDuplicated", BOOTCMD_CRC, Shape::Duplicated},
                    OrderCase{"CrcBeforeRequest", BOOTCMD_CRC, Shape::BeforeRequest}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

}  // namespace
