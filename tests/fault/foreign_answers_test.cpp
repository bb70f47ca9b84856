// The hostile unit hands over only answers out of turn: were it to answer the
// request in flight before the unit did, no tool could tell it from the unit,
// and the fault-injection run would blame a sound tool.
#include "tests/fault/foreign_answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "emulator/virtual_unit.h"
#include "protocol/bootloader_commands.h"
#include "protocol/crc16.h"
#include "tests/support/framed_packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Foreign packets the unit never sends, so that each read tells whose it was.
const Bytes FOREIGN_VERSION = {BOOTCMD_VERSION, 7, 7};
const Bytes FOREIGN_ERASE = {BOOTCMD_ERASE, 0xEE};
const Bytes FOREIGN_CRC = {BOOTCMD_CRC, 0x34, 0x12};
// The unit's own answers.
const Bytes UNIT_VERSION = {BOOTCMD_VERSION, 1, 10};
const Bytes UNIT_ERASE = {BOOTCMD_ERASE};
// The unit's version answer with a wrong CRC, which the tool refuses.
const Bytes SPOILT_VERSION = {BOOTCMD_VERSION, 1, 10, 0xFF};
const Bytes NOTHING = {};

// Write a request, or read and expect this packet (its CRC left off).
struct Step {
  bool write;
  Bytes packet;
};
Step Write(std::uint8_t command) {
  return {true, {command}};
}
Step Read(const Bytes& expected) {
  return {false, expected};
}

struct Case {
  const char* name;
  int everyKthRead;
  std::vector<Bytes> foreign;
  bool unitAnswersSpoilt;
  std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

const Case CASES[] = {
    {"before any request every command is out of turn", 1, {FOREIGN_ERASE}, false, {Read(FOREIGN_ERASE)}},
    {"another command than the one in flight goes at once",
     1,
     {FOREIGN_CRC},
     false,
     {Write(BOOTCMD_VERSION), Read(FOREIGN_CRC), Read(FOREIGN_CRC)}},
    {"the command in flight waits for the unit's own answer",
     1,
     {FOREIGN_VERSION},
     false,
     {Write(BOOTCMD_VERSION), Read(UNIT_VERSION), Read(FOREIGN_VERSION)}},
    {"and waits again once the next request of it is written",
     1,
     {FOREIGN_VERSION},
     false,
     {Write(BOOTCMD_VERSION), Read(UNIT_VERSION), Write(BOOTCMD_VERSION), Read(UNIT_VERSION),
      Read(FOREIGN_VERSION)}},
    {"an answer the tool refuses is not the unit's answer",
     1,
     {FOREIGN_VERSION},
     true,
     {Write(BOOTCMD_VERSION), Read(SPOILT_VERSION), Read(NOTHING)}},
    {"a k-th read's packet waits for a read at which it is out of turn",
     2,
     {FOREIGN_VERSION},
     true,
     {Write(BOOTCMD_VERSION), Write(BOOTCMD_VERSION), Read(SPOILT_VERSION), Read(SPOILT_VERSION),
      Write(BOOTCMD_ERASE), Read(FOREIGN_VERSION)}},
    {"packets go in turn, one in turn passed over, only from a k-th read",
     2,
     {FOREIGN_VERSION, FOREIGN_CRC},
     false,
     {Write(BOOTCMD_VERSION), Read(UNIT_VERSION), Write(BOOTCMD_VERSION), Read(FOREIGN_CRC),
      Read(UNIT_VERSION), Read(FOREIGN_VERSION)}},
};

// The packet of the frame a report starts with, its CRC left off; one whose
// CRC fails comes back with 0xFF appended.
Bytes PacketOf(const std::uint8_t* report, int got) {
  if (got != 64 || report[0] != FRAME_SOH) return NOTHING;
  Bytes packet;
  bool escape = false;
  for (int i = 1; i < 64; ++i) {
    const std::uint8_t b = report[i];
    if (!escape && b == FRAME_DLE) {
      escape = true;
    } else if (!escape && b == FRAME_EOT) {
      const std::size_t n = packet.size();
      if (n < 3) break;
      const bool crcOk =
          Crc16(packet.data(), static_cast<std::uint32_t>(n - 2)) == packet[n - 2] + 256u * packet[n - 1];
      packet.resize(n - 2);
      if (!crcOk) packet.push_back(0xFF);
      return packet;
    } else {
      escape = false;
      packet.push_back(b);
    }
  }
  ADD_FAILURE() << "a report without a whole frame";
  return NOTHING;
}

class ForeignAnswersTurn : public ::testing::TestWithParam<Case> {};

TEST_P(ForeignAnswersTurn, HandsOverOnlyAnswersOutOfTurn) {
  const Case& c = GetParam();
  VirtualUnitOptions options;
  options.faults.corruptCrcEveryKthAnswer = c.unitAnswersSpoilt ? 1 : 0;
  VirtualUnit unit(options);
  ForeignAnswers front(unit, c.everyKthRead, c.foreign);
  const HidHandle handle = front.Open(VirtualUnit::PATH, nullptr);
  ASSERT_NE(handle, HID_NO_HANDLE);
  int step = 0;
  for (const Step& s : c.steps) {
    SCOPED_TRACE("step " + std::to_string(++step));
    if (s.write) {
      std::uint8_t report[65];
      std::fill(std::begin(report), std::end(report), 0xFF);
      report[0] = 0;
      const Bytes frame = FramedPacket(s.packet);
      std::copy(frame.begin(), frame.end(), report + 1);
      ASSERT_TRUE(front.WriteReport(handle, report));
    } else {
      std::uint8_t report[64];
      const int got = front.ReadReport(handle, report, 20);
      EXPECT_EQ(PacketOf(report, got), s.packet);
    }
  }
  front.Close(handle);
}

INSTANTIATE_TEST_SUITE_P(Rule, ForeignAnswersTurn, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
