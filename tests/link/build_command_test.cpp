/*
 * Checks the frames the link builds for each boot command, without any device: a probe reads the
 * link's transmit frame and schedule, and helpers undo the framing so that packets can be compared
 * byte by byte. Version and erase need no file, while write and CRC are refused until a valid one
 * is loaded. The write phase is a sequence: BuildCommand makes the first packet and each
 * BuildNextWritePacket the next, until it returns false. The last test compares the packing with a
 * separate greedy model at the edge of the frame size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hex_fixture.h"
#include "link/bootloader_link.h"
#include "link_probe.h"
#include "no_hid_platform.h"
#include "protocol/frame_encoding.h"
#include "tests/support/framed_packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Undoes the frame encoding: the packet between SOH and EOT, unescaped.
Bytes Unframe(const Bytes& frame) {
  Bytes packet;
  // The shortest frame is SOH, a command byte, two CRC bytes and EOT, with nothing escaped.
  EXPECT_GE(frame.size(), 5u);
  EXPECT_EQ(frame.front(), FRAME_SOH);
  EXPECT_EQ(frame.back(), FRAME_EOT);
  // DLE is dropped and the byte after it taken as it is, even if it is a control value. The
  // version frame 01 10 01 21 10 10 04 gives 01 21 10: the command, then the CRC, which stays at
  // the end of the packet.
  for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
    if (frame[i] == FRAME_DLE) {
      ++i;
    }
    packet.push_back(frame[i]);
  }
  return packet;
}

// A record is a length byte, two address bytes, a type, the data and a checksum, so it takes its
// length plus 5: 126 bytes for 121 of data. The walk starts after the command byte and stops
// before the two CRC bytes.
std::vector<Bytes> SplitRecords(const Bytes& writePacket) {
  std::vector<Bytes> records;
  for (std::size_t at = 1; at + 2 < writePacket.size(); at += writePacket[at] + 5u) {
    records.emplace_back(writePacket.begin() + static_cast<std::ptrdiff_t>(at),
                         writePacket.begin() + static_cast<std::ptrdiff_t>(at + writePacket[at] + 5u));
  }
  return records;
}

class BuildCommandTest : public ::testing::Test {
 protected:
  void Load(const HexFixture& hex, const std::string& name) {
    ASSERT_TRUE(link.LoadHexFile(hex.WriteFile(name).c_str())) << link.GetLoadFailure();
  }
  Bytes Packet() const { return Unframe(BootloaderLinkProbe::TxFrame(link)); }

  NoHidPlatform platform;
  CBootloaderLink link{platform};
};

TEST_F(BuildCommandTest, NewLinkReportsNoProgress) {
  std::int32_t position = -1;
  std::int32_t range = -1;
  link.GetProgress(position, range);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(range, 100);
}

TEST_F(BuildCommandTest, VersionAndEraseFramesWithTheirSchedule) {
  ASSERT_TRUE(link.BuildCommand(BOOTCMD_VERSION, 30, 200));
  // The command 0x01 equals SOH and so travels as 10 01. Its CRC 0x1021 goes low byte first, and
  // the high byte 0x10 is DLE itself, hence 10 10. The erase command 0x02 below needs no escape.
  EXPECT_EQ(BootloaderLinkProbe::TxFrame(link), (Bytes{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}));
  EXPECT_EQ(BootloaderLinkProbe::TriesLeft(link), 30);
  EXPECT_EQ(BootloaderLinkProbe::TriesTotal(link), 30);
  EXPECT_EQ(BootloaderLinkProbe::Interval(link), 200);
  std::int32_t position = -1;
  std::int32_t range = -1;
  link.GetProgress(position, range);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(range, 30);

  ASSERT_TRUE(link.BuildCommand(BOOTCMD_ERASE, 3, 5000));
  EXPECT_EQ(BootloaderLinkProbe::TxFrame(link), (Bytes{0x01, 0x02, 0x42, 0x20, 0x04}));
}

TEST_F(BuildCommandTest, UnknownCodeBuildsNothingAndKeepsTheSchedule) {
  ASSERT_TRUE(link.BuildCommand(BOOTCMD_VERSION, 30, 200));
  for (const std::uint8_t code : {0, 5, 0xFF}) {
    EXPECT_FALSE(link.BuildCommand(code, 3, 500));
    // The version frame built before must be gone, so that a refused code cannot send the previous
    // command again. The code is still recorded, but the tries stay at 30, not 3.
    EXPECT_TRUE(BootloaderLinkProbe::TxFrame(link).empty());
    EXPECT_EQ(BootloaderLinkProbe::Command(link), code);
    EXPECT_EQ(BootloaderLinkProbe::TriesTotal(link), 30);
  }
}

TEST_F(BuildCommandTest, FileCommandsNeedAValidFile) {
  EXPECT_FALSE(link.BuildCommand(BOOTCMD_WRITE, 3, 500));
  EXPECT_FALSE(link.BuildCommand(BOOTCMD_CRC, 3, 5000));
  EXPECT_TRUE(BootloaderLinkProbe::TxFrame(link).empty());

  const std::string missing = ::testing::TempDir() + "no_such_firmware.hex";
  EXPECT_FALSE(link.LoadHexFile(missing.c_str()));
  EXPECT_NE(link.GetLoadFailure().find(missing), std::string::npos) << link.GetLoadFailure();
}

TEST_F(BuildCommandTest, FileFailingValidationIsAFailedLoad) {
  struct Case {
    std::string name;
    std::string text;
    std::string reasonHas;
  };
  const HexFixture good = SmallFirmware(2);
  const std::string& goodText = good.Text();
  // The second text has a correct first line; the bytes of its second sum to 0x0E and need the
  // checksum F2, not F0. The third is cut at its last colon, which removes the whole end record.
  const Case cases[] = {
      {"not_a_record_first.hex", "garbage\n" + goodText, "line 1"},
      {"bad_checksum.hex", ":020000041D00DD\n:0400000001020304F0\n:00000001FF\n", "line 2"},
      {"no_end_record.hex", goodText.substr(0, goodText.rfind(':')), "End Of File"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoHidPlatform noHid;
    CBootloaderLink fresh(noHid);
    HexFixture hex;
    hex.Line(c.text.substr(0, c.text.size() - (c.text.back() == '\n' ? 1 : 0)));
    EXPECT_FALSE(fresh.LoadHexFile(hex.WriteFile(c.name).c_str()));
    EXPECT_NE(fresh.GetLoadFailure().find(c.reasonHas), std::string::npos) << fresh.GetLoadFailure();
    // Nothing of such a file may reach the unit.
    EXPECT_FALSE(fresh.BuildCommand(BOOTCMD_WRITE, 3, 500));
    EXPECT_FALSE(fresh.BuildCommand(BOOTCMD_CRC, 3, 5000));
    EXPECT_TRUE(BootloaderLinkProbe::TxFrame(fresh).empty());
  }
}

TEST_F(BuildCommandTest, CrcRequestCarriesTheCheckRange) {
  // 0x9D000006 up to an end of 0x9D000013: start 0x9D000004, length 0x12.
  HexFixture hex;
  // The two data records adjoin: seven bytes from offset 0x06 to 0x0C, then six from 0x0D to 0x12.
  hex.Linear(0x1D00).Data(0x0006, {1, 2, 3, 4, 5, 6, 7}).Data(0x000D, {8, 9, 10, 11, 12, 13}).End();
  Load(hex, "crc_range.hex");
  ASSERT_TRUE(link.BuildCommand(BOOTCMD_CRC, 3, 5000));
  const Bytes packet = Packet();
  // One command byte, four of start address, four of length, two of image CRC and two of the
  // packet's own CRC. The numbers go low byte first.
  ASSERT_EQ(packet.size(), 13u);
  EXPECT_EQ(packet[0], BOOTCMD_CRC);
  EXPECT_EQ(Bytes(packet.begin() + 1, packet.begin() + 9),
            (Bytes{0x04, 0x00, 0x00, 0x9D, 0x12, 0x00, 0x00, 0x00}));
  const std::uint16_t imageCrc = link.GetImageCrc();
  EXPECT_EQ(packet[9] | (packet[10] << 8), imageCrc);
  EXPECT_EQ(BootloaderLinkProbe::TriesTotal(link), 3);
}

struct SplitCase {
  std::string name;
  HexFixture hex;
  std::vector<std::size_t> recordsPerPacket;  // empty: only the limits are checked
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<SplitCase> SplitCases() {
  HexFixture escapes;
  escapes.Linear(0x1D00);
  for (int r = 0; r < 9; ++r) {
    // Both fill values must be escaped, so 121 data bytes take 242 in the frame. Five such records
    // would need 1210, so the frame limit splits the packets long before eleven records are
    // reached.
    escapes.Data(static_cast<std::uint16_t>(r * 121), Bytes(121, r % 2 == 0 ? 0x10 : 0x01));
  }
  escapes.End();
  HexFixture mixed;
  mixed.Linear(0x1D00);
  for (int r = 0; r < 30; ++r) {
    // Every third record is short, from 6 bytes at r = 2 to 33 at r = 29, the others 121. At a
    // spacing of 128 none overlap.
    const std::size_t length = r % 3 == 2 ? 4 + r : 121;
    mixed.Data(static_cast<std::uint16_t>(r * 128), Bytes(length, r % 4 == 0 ? 0x04 : 0x5A));
  }
  mixed.End();
  HexFixture blankTail = SmallFirmware(21);
  blankTail.Line("").Line("");
  return {
      // 1 + 21 data records + 1.
      {"ElevenElevenOne", SmallFirmware(21), {11, 11, 1}},
      // Blank lines after the end record read as nothing and end the phase.
      {"BlankLinesAfterTheEnd", blankTail, {11, 11, 1}},
      // 126-byte records: an eighth would overflow the 1000-byte packet.
      {"LongRecordsFillThePacket", SmallFirmware(15, 121), {8, 7, 2}},
      {"EscapedRecordsFillTheFrame", escapes, {}},
      {"MixedLengths", mixed, {}},
  };
}

class WritePacketSplit : public BuildCommandTest, public ::testing::WithParamInterface<SplitCase> {};

// Drives the write phase by hand, as the worker does on each write answer,
// and checks every packet against the limits and the file.
TEST_P(WritePacketSplit, EveryRecordOnceInOrderWithinTheLimits) {
  Load(GetParam().hex, GetParam().name + ".hex");
  std::vector<Bytes> sent;
  std::vector<std::size_t> perPacket;
  bool more = link.BuildCommand(BOOTCMD_WRITE, 3, 500);
  ASSERT_TRUE(more);
  while (more) {
    const Bytes frame = BootloaderLinkProbe::TxFrame(link);
    EXPECT_LE(frame.size(), static_cast<std::size_t>(TX_FRAME_SIZE));
    const Bytes packet = Unframe(frame);
    EXPECT_LE(packet.size(), static_cast<std::size_t>(TX_PACKET_SIZE));
    EXPECT_EQ(packet[0], BOOTCMD_WRITE);
    const std::vector<Bytes> records = SplitRecords(packet);
    EXPECT_GE(records.size(), 1u);
    EXPECT_LE(records.size(), static_cast<std::size_t>(WRITE_RECORDS_PER_PACKET));
    sent.insert(sent.end(), records.begin(), records.end());
    perPacket.push_back(records.size());
    // Progress counts the records that went out, not the one held back.
    std::int32_t position = 0;
    std::int32_t range = 0;
    link.GetProgress(position, range);
    EXPECT_EQ(position, static_cast<std::int32_t>(sent.size()));
    EXPECT_EQ(range, std::count(GetParam().hex.Text().begin(), GetParam().hex.Text().end(), '\n'));
    // Each packet starts with its full count of tries.
    EXPECT_EQ(BootloaderLinkProbe::TriesLeft(link), 3);
    more = BootloaderLinkProbe::BuildNextWritePacket(link);
  }
  EXPECT_EQ(sent, RecordsOfText(GetParam().hex.Text()));
  if (!GetParam().recordsPerPacket.empty()) {
    EXPECT_EQ(perPacket, GetParam().recordsPerPacket);
  } else {
    // The right side is the packet count if only the limit of eleven records applied, rounded up:
    // 32 records give 3. More packets than that show that a size limit did the splitting.
    EXPECT_GT(perPacket.size(), (sent.size() + 10) / 11) << "the limits never split a packet";
  }
  // A new phase starts from the top again.
  ASSERT_TRUE(link.BuildCommand(BOOTCMD_WRITE, 3, 500));
  EXPECT_EQ(SplitRecords(Packet()).front(), sent.front());
}

INSTANTIATE_TEST_SUITE_P(Link, WritePacketSplit, ::testing::ValuesIn(SplitCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

// The packet holds every record whose finished frame, its CRC's escapes
// included, fits the 1000-byte buffer; a record is held back only when it
// would not. Files whose first packet lands on 990 to 1004 framed bytes
// sweep the boundary and the CRC's escapes; an independent greedy packing
// of the same records is the expectation.
TEST_F(BuildCommandTest, RecordHeldBackOnlyWhenTheFinishedFrameWouldNotFit) {
  // A fixed seed gives the same 400 files on every run, so a failure can be repeated by its file
  // number.
  std::uint32_t state = 2026;
  const auto next = [&state](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are shifted out before
    // the remainder is taken.
    return (state >> 8) % bound;
  };
  int atTheLimit = 0;
  for (int file = 0; file < 400; ++file) {
    HexFixture hex;
    hex.Linear(0x1D00);
    for (int r = 0; r < 10; ++r) {
      // 60 data bytes, some of them frame control values that travel escaped.
      Bytes data(60, static_cast<std::uint8_t>(0x40 + next(32)));
      const std::uint32_t escaped = 27 + next(14);
      // Spreads 27 to 40 DLE bytes evenly over the 60; with 30 it is every second byte. Each adds
      // one byte to the frame, which varies its size in small steps. The filler, 0x40 to 0x5F,
      // needs no escape.
      for (std::uint32_t i = 0; i < escaped; ++i) data[i * 60 / escaped] = FRAME_DLE;
      hex.Data(static_cast<std::uint16_t>(r * 64), data);
    }
    hex.End();
    const std::vector<Bytes> records = RecordsOfText(hex.Text());

    Bytes expected = {BOOTCMD_WRITE};
    std::size_t expectedRecords = 0;
    for (const Bytes& record : records) {
      Bytes candidate = expected;
      candidate.insert(candidate.end(), record.begin(), record.end());
      // The 2 is the CRC, which candidate does not yet hold. The frame is built anew for each
      // candidate because another record changes the CRC, and with it the number of escapes.
      if (expectedRecords == WRITE_RECORDS_PER_PACKET || candidate.size() + 2 > TX_PACKET_SIZE ||
          FramedPacket(candidate).size() > TX_FRAME_SIZE) {
        break;
      }
      expected = candidate;
      ++expectedRecords;
    }
    const std::size_t expectedFrame = FramedPacket(expected).size();
    // Counts only full frames with records left over, where an error of one byte in the limit
    // would show.
    if (expectedFrame >= 999 && expectedRecords < records.size()) ++atTheLimit;

    Load(hex, "fit.hex");
    ASSERT_TRUE(link.BuildCommand(BOOTCMD_WRITE, 3, 500));
    const Bytes frame = BootloaderLinkProbe::TxFrame(link);
    EXPECT_EQ(SplitRecords(Unframe(frame)).size(), expectedRecords) << "file " << file;
    EXPECT_EQ(frame.size(), expectedFrame) << "file " << file;
  }
  // Guards the test itself: without enough files at the boundary, the comparisons above would pass
  // without testing it.
  EXPECT_GT(atTheLimit, 10) << "too few packets of 999 or 1000 framed bytes";
}
