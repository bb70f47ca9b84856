/*
 * Takes a link and a virtual unit through whole updates and checks what was sent, what the window
 * was told and what the flash holds afterwards. Each test loads a hex file, starts the session,
 * then erases, writes and asks for the CRC, waiting for each answer before building the next
 * command, since a new command would take the place of one still being tried. WritePhase carries
 * the write step for all of them. Expected records and flash come from the fixture or from its
 * separate reading of the text, not from the link.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "link_session.h"

namespace {

// Runs the write phase the window starts and the worker carries, sampling
// the progress on the way; returns the positions seen.
std::vector<std::int32_t> WritePhase(LinkSession& session, std::int32_t expectedRange) {
  std::vector<std::int32_t> positions;
  // EXPECT is used throughout this helper because the fatal ASSERT macros need a function that
  // returns void. The three tries apply to each packet, not to the whole phase.
  EXPECT_TRUE(session.link.BuildCommand(BOOTCMD_WRITE, 3, 500));
  PostedMessage message;
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  // The window hears only once, after the last packet, so every wait of 5 ms that runs out is a
  // chance to sample the bar. A very quick phase may leave no samples at all.
  while (!session.queue.WaitPop(message, 5ms)) {
    std::int32_t position = 0;
    std::int32_t range = 0;
    session.link.GetProgress(position, range);
    EXPECT_EQ(range, expectedRange);
    positions.push_back(position);
    if (std::chrono::steady_clock::now() > giveUp) {
      ADD_FAILURE() << "the write phase did not end";
      // Returns here because no message was popped, so the checks below would look at an empty
      // one.
      return positions;
    }
  }
  EXPECT_EQ(message.message, WM_BOOT_RESPONSE);
  EXPECT_EQ(message.wParam, BOOTCMD_WRITE);
  return positions;
}

TEST(LinkExchange, EveryCommandOfAnUpdate) {
  HexFixture hex = SmallFirmware(21);  // 23 records: packets of 11, 11 and 1
  LinkSession session;
  ASSERT_TRUE(session.link.LoadHexFile(hex.WriteFile("exchange.hex").c_str()))
      << session.link.GetLoadFailure();
  ASSERT_TRUE(session.Start());

  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 30, 200));
  auto message = session.Await();
  // Stops the test when nothing came, since the lines below dereference the message.
  ASSERT_TRUE(message);
  EXPECT_EQ(message->message, WM_BOOT_RESPONSE);
  EXPECT_EQ(message->wParam, BOOTCMD_VERSION);
  ASSERT_GE(message->payloadLength, 2);
  EXPECT_EQ(message->payload[0], 1);
  EXPECT_EQ(message->payload[1], 10);
  std::int32_t position = 0;
  std::int32_t range = 0;
  session.link.GetProgress(position, range);
  EXPECT_EQ(position, 30);  // an answer fills the bar
  EXPECT_EQ(range, 30);

  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_ERASE, 3, 5000));
  ASSERT_TRUE(session.AwaitResponse(BOOTCMD_ERASE));

  const std::vector<std::int32_t> positions = WritePhase(session, hex.Records());
  // The bar may stand still between samples but must not go back; an empty list passes too.
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  session.link.GetProgress(position, range);
  EXPECT_EQ(position, hex.Records());
  std::vector<std::size_t> perPacket;
  std::vector<Bytes> records;
  // Joining the records of all packets in sending order and comparing them with the file shows
  // that none was lost, repeated, reordered or split between packets.
  for (const auto& frame : session.SentOf(BOOTCMD_WRITE)) {
    const auto inPacket = RecordsOf(frame.packet);
    perPacket.push_back(inPacket.size());
    records.insert(records.end(), inPacket.begin(), inPacket.end());
  }
  EXPECT_EQ(perPacket, (std::vector<std::size_t>{11, 11, 1}));
  EXPECT_EQ(records, RecordsOfText(hex.Text()));
  EXPECT_TRUE(FlashHolds(session.unit, hex.Expected()));

  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_CRC, 3, 5000));
  message = session.Await();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->wParam, BOOTCMD_CRC);
  ASSERT_GE(message->payloadLength, 2);
  // The CRC arrives low byte first: payload bytes 0x34, 0x12 give 0x1234.
  EXPECT_EQ(message->payload[0] | (message->payload[1] << 8), session.link.GetImageCrc());
  // Nothing was sent twice: every try was answered at once.
  EXPECT_EQ(session.spy.SentCount(), 1u + 1u + 3u + 1u);
}

TEST(LinkExchange, OverlongAndEscapedRecordsReachTheFlashWhole) {
  // 121-byte records, some all 0x10 (each byte escaped), some ordinary, and
  // short ones between: packets end early at the packet or the frame limit.
  HexFixture hex;
  hex.Linear(0x1D00);
  for (int r = 0; r < 24; ++r) {
    // Records 3, 7, 11 and so on get 9 bytes. They have odd numbers, so the short ones always
    // carry ordinary data, while the 0x10 fill falls on long records only.
    Bytes data(r % 4 == 3 ? 9 : 121);
    for (std::size_t i = 0; i < data.size(); ++i) {
      data[i] = r % 2 == 0 ? 0x10 : static_cast<std::uint8_t>(r + i);
    }
    // Steps of 128 leave a gap after each record of up to 121 bytes, so no record overwrites
    // another and the last one starts at 2944, well inside the 16-bit offset.
    hex.Data(static_cast<std::uint16_t>(r * 128), data);
  }
  hex.End();
  LinkSession session;
  ASSERT_TRUE(session.link.LoadHexFile(hex.WriteFile("overlong.hex").c_str()))
      << session.link.GetLoadFailure();
  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_ERASE, 3, 5000));
  ASSERT_TRUE(session.AwaitResponse(BOOTCMD_ERASE));
  WritePhase(session, hex.Records());

  std::vector<Bytes> records;
  for (const auto& frame : session.SentOf(BOOTCMD_WRITE)) {
    // The two limits are checked separately because escaping lengthens the frame but not the
    // packet: 121 bytes of 0x10 take 242 bytes in the frame.
    EXPECT_LE(frame.frameLength, static_cast<std::size_t>(TX_FRAME_SIZE));
    EXPECT_LE(frame.packet.size(), static_cast<std::size_t>(TX_PACKET_SIZE));
    const auto inPacket = RecordsOf(frame.packet);
    records.insert(records.end(), inPacket.begin(), inPacket.end());
  }
  EXPECT_GT(session.SentOf(BOOTCMD_WRITE).size(), 3u);
  EXPECT_EQ(records, RecordsOfText(hex.Text()));
  EXPECT_TRUE(FlashHolds(session.unit, hex.Expected()));

  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_CRC, 3, 5000));
  const auto message = session.Await();
  ASSERT_TRUE(message);
  ASSERT_GE(message->payloadLength, 2);
  EXPECT_EQ(message->payload[0] | (message->payload[1] << 8), session.link.GetImageCrc());
}

TEST(LinkExchange, SampleFirmwareUpdateLeavesTheUnitHoldingTheFile) {
  const std::string path = SampleFirmwarePath();
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << "no sample firmware at " << path;
  // The braces matter: with parentheses this line could be parsed as a function declaration.
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

  LinkSession session;
  ASSERT_TRUE(session.link.LoadHexFile(path.c_str())) << session.link.GetLoadFailure();
  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 30, 200));
  ASSERT_TRUE(session.AwaitResponse(BOOTCMD_VERSION));
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_ERASE, 3, 5000));
  ASSERT_TRUE(session.AwaitResponse(BOOTCMD_ERASE));
  std::int32_t position = 0;
  std::int32_t range = 0;
  // The range counts every record line, address and end records included, not just those with
  // data.
  WritePhase(session, static_cast<std::int32_t>(RecordsOfText(text).size()));
  session.link.GetProgress(position, range);
  EXPECT_EQ(position, static_cast<std::int32_t>(RecordsOfText(text).size()));

  // The fixture did not make this file, so the expected flash is decoded from its text.
  EXPECT_TRUE(FlashHolds(session.unit, ExpectedFlashOf(text)));
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_CRC, 3, 5000));
  const auto message = session.Await();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->wParam, BOOTCMD_CRC);
  ASSERT_GE(message->payloadLength, 2);
  EXPECT_EQ(message->payload[0] | (message->payload[1] << 8), session.link.GetImageCrc());
}

}  // namespace
