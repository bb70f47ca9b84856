#include "emulator/bootloader_model.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/bootloader_commands.h"
#include "protocol/crc16.h"
#include "protocol/frame_encoding.h"
#include "tests/emulator/unit_exchange.h"

namespace {

constexpr std::uint32_t IMAGE = BootloaderModel::IMAGE_BASE;
constexpr std::uint32_t BOOT = BootloaderModel::BOOT_BASE;

Bytes Version() {
  return RequestFrame(BOOTCMD_VERSION);
}
Bytes Erase() {
  return RequestFrame(BOOTCMD_ERASE);
}

void Write(BootloaderModel& model, const std::string& hex) {
  for (const Bytes& payload : WritePayloads(RecordsOfHex(hex))) {
    const std::vector<Bytes> answers = ExchangePackets(model, RequestFrame(BOOTCMD_WRITE, payload));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][0], BOOTCMD_WRITE);
  }
}

// The flash the records should leave in the image area after an erase.
Bytes ExpectedImage(const std::string& hex) {
  Bytes image(BootloaderModel::IMAGE_SIZE, 0xFF);
  for (const auto& [address, value] : PlacedBytes(RecordsOfHex(hex))) {
    image[address - IMAGE] = value;
  }
  return image;
}

Bytes FlashOf(const BootloaderModel& model, std::uint32_t address, std::uint32_t length) {
  Bytes bytes(length);
  model.ReadFlash(address, length, bytes.data());
  return bytes;
}

std::uint16_t AnsweredCrc(BootloaderModel& model, std::uint32_t start, std::uint32_t length) {
  const std::vector<Bytes> answers =
      ExchangePackets(model, RequestFrame(BOOTCMD_CRC, CrcPayload(start, length)));
  if (answers.size() != 1 || answers[0].size() < 5 || answers[0][0] != BOOTCMD_CRC) {
    ADD_FAILURE() << "no single CRC answer";
    return 0;
  }
  return static_cast<std::uint16_t>(answers[0][1] | answers[0][2] << 8);
}

TEST(BootloaderModelTest, AnswersTheVersionItIsSetTo) {
  struct Case {
    std::uint8_t major, minor;
  };
  for (const Case& c : {Case{1, 10}, Case{2, 0x10}, Case{0, 4}}) {
    BootloaderFaults faults;
    faults.versionMajor = c.major;
    faults.versionMinor = c.minor;
    BootloaderModel model(faults);
    EXPECT_EQ(ExchangePackets(model, Version()),
              std::vector<Bytes>{WithCrc({BOOTCMD_VERSION, c.major, c.minor})});
  }
  BootloaderModel model;
  EXPECT_EQ(ExchangePackets(model, Version()), std::vector<Bytes>{WithCrc({BOOTCMD_VERSION, 1, 10})});
}

TEST(BootloaderModelTest, AnswersEachInAReportOfItsOwnFilledAfterTheFrame) {
  BootloaderFaults faults;
  faults.answerTwice = true;
  BootloaderModel model(faults);
  const std::vector<Report> reports = Exchange(model, Version());
  ASSERT_EQ(reports.size(), 2u);
  const Bytes frame = RequestFrame(BOOTCMD_VERSION, {1, 10});  // the same encoding rules as an answer
  for (const Report& report : reports) {
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), report.begin()));
    EXPECT_TRUE(std::all_of(report.begin() + static_cast<std::ptrdiff_t>(frame.size()), report.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
  }
}

TEST(BootloaderModelTest, TakesAFrameInAnyPiecesAnEscapeAtTheSeamIncluded) {
  // The version request 01 10 01 21 10 10 04 escapes its first and last bytes.
  const Bytes frame = Version();
  ASSERT_EQ(frame, (Bytes{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}));
  for (std::size_t split = 1; split < frame.size(); ++split) {
    BootloaderModel model;
    model.Receive(frame.data(), split);
    const Bytes fill(64 - split, 0xFF);
    model.Receive(fill.data(), 0);  // an empty delivery changes nothing
    model.Receive(frame.data() + split, frame.size() - split);
    Report answer;
    EXPECT_TRUE(model.PopAnswerReport(answer.data())) << "split after byte " << split;
  }
}

TEST(BootloaderModelTest, EraseClearsTheImageAreaButNotTheBootFlash) {
  BootloaderModel model;
  const Bytes old(32, 0x5A);
  ASSERT_TRUE(model.LoadFlash(IMAGE + 0x1000, old.data(), 32));
  ASSERT_TRUE(model.LoadFlash(IMAGE + BootloaderModel::IMAGE_SIZE - 16, old.data(), 16));
  ASSERT_TRUE(model.LoadFlash(BOOT, old.data(), 32));

  EXPECT_EQ(ExchangePackets(model, Erase()), std::vector<Bytes>{WithCrc({BOOTCMD_ERASE})});
  EXPECT_EQ(FlashOf(model, IMAGE, BootloaderModel::IMAGE_SIZE), Bytes(BootloaderModel::IMAGE_SIZE, 0xFF));
  EXPECT_EQ(FlashOf(model, BOOT, 32), old);
  EXPECT_EQ(model.EraseCount(), 1);
}

// An erase must clear whatever changed since the last one, however it
// changed and however far apart: written records, presets and the byte the
// changed-byte fault flips, first at both ends of the area, then in between.
TEST(BootloaderModelTest, EachEraseClearsAllThatChangedSinceTheLast) {
  BootloaderFaults faults;
  faults.corruptFlashAddress = IMAGE + 0x23456;
  BootloaderModel model(faults);
  const Bytes old(16, 0x5A);
  const Bytes erased(BootloaderModel::IMAGE_SIZE, 0xFF);
  ASSERT_TRUE(model.LoadFlash(IMAGE + BootloaderModel::IMAGE_SIZE - 16, old.data(), 16));
  Write(model, Linear(0x1D00) + Data(0x0000, 16, 0x01));
  AnsweredCrc(model, IMAGE, 16);
  ExchangePackets(model, Erase());
  EXPECT_EQ(FlashOf(model, IMAGE, BootloaderModel::IMAGE_SIZE), erased);

  Write(model, Linear(0x1D01) + Data(0x8000, 16, 0x02));
  ASSERT_TRUE(model.LoadFlash(IMAGE + 0x40000, old.data(), 16));
  AnsweredCrc(model, IMAGE, 16);
  ExchangePackets(model, Erase());
  EXPECT_EQ(FlashOf(model, IMAGE, BootloaderModel::IMAGE_SIZE), erased);

  // A block written before an erase and again after it holds the new bytes
  // alone, the rest of it erased, as do the CRC's ranges over it.
  const std::string again = Linear(0x1D01) + Data(0x8100, 16, 0x03);
  Write(model, again);
  EXPECT_EQ(FlashOf(model, IMAGE, BootloaderModel::IMAGE_SIZE), ExpectedImage(again));
  const Bytes block = FlashOf(model, IMAGE + 0x10000, 0x10000);
  EXPECT_EQ(AnsweredCrc(model, IMAGE + 0x10000, 0x10000), Crc16(block.data(), 0x10000));
}

// Records in file order across several packets: the bases of extended address
// records carry over from one packet to the next, records outside the image
// area (the boot flash among them) are dropped whole, later records win.
const std::string FIRMWARE = Linear(0x1D00) + Data(0x0000, 16, 0x01) + Data(0x0010, 16, 0x11) +
                             Data(0x0020, 16, 0x21) + Data(0x0030, 16, 0x31) + Data(0x0040, 16, 0x41) +
                             Data(0x0050, 16, 0x51) + Data(0x0060, 16, 0x61) + Data(0x0070, 16, 0x71) +
                             Data(0x0080, 16, 0x81) + Data(0x0090, 16, 0x91) +  // packet 1 ends here
                             Data(0x0100, 32, 0xA1) +                           // base from packet 1
                             Data(0x0108, 4, 0xEE) +                            // overlap: this one wins
                             Linear(0x9D01) + Data(0x0000, 16, 0x02) +          // bit 31 set or not: same
                             HexLine(2, 0, {0x10, 0x00}) + Data(0x0000, 16, 0x03) +  // 0x80100000: outside
                             Linear(0x1D02) + HexLine(5, 0, {0, 0, 0, 0}) + Data(0x0000, 16, 0x04) +  // reset
                             Linear(0x1FC0) + Data(0x0000, 16, 0x05) +  // boot flash takes no writes
                             Linear(0xBD00) + Data(0x0000, 16, 0x06) +  // beyond the flash
                             Linear(0x1D4F) + Data(0xFFF8, 16, 0x07) +  // runs past the image end
                             Data(0xFFF0, 16, 0x08) +                   // the image's last bytes
                             HexLine(1, 0, {}) + Linear(0x1D03) + Data(0x1230, 8, 0x09);  // data after EOF

TEST(BootloaderModelTest, PlacesRecordsWhereTheImageBuildDoes) {
  BootloaderModel model;
  ExchangePackets(model, Erase());
  Write(model, FIRMWARE);
  EXPECT_EQ(model.WritePacketsProgrammed(), static_cast<int>(WritePayloads(RecordsOfHex(FIRMWARE)).size()));
  EXPECT_EQ(FlashOf(model, IMAGE, BootloaderModel::IMAGE_SIZE), ExpectedImage(FIRMWARE));
  EXPECT_EQ(FlashOf(model, BOOT, BootloaderModel::BOOT_SIZE), Bytes(BootloaderModel::BOOT_SIZE, 0xFF));
  EXPECT_EQ(FlashOf(model, IMAGE + 0x108, 4), (Bytes{0xEE, 0xF5, 0xFC, 0x03}));
}

TEST(BootloaderModelTest, ARepeatedWritePacketIsNotAppliedTwice) {
  // Programmed twice, the first record would land under the packet's own new base.
  const std::string hex = Linear(0x1D00) + Data(0x0000, 4, 0xA0) + Linear(0x1D01) + Data(0x0010, 4, 0xB0);
  const Bytes frame = RequestFrame(BOOTCMD_WRITE, WritePayloads(RecordsOfHex(hex))[0]);
  BootloaderModel model;
  EXPECT_EQ(ExchangePackets(model, frame).size(), 1u);
  EXPECT_EQ(ExchangePackets(model, frame).size(), 1u);
  EXPECT_EQ(model.WritePacketsProgrammed(), 1);
  EXPECT_EQ(model.WriteRequestsReceived(), 2);
  EXPECT_EQ(FlashOf(model, IMAGE, BootloaderModel::IMAGE_SIZE), ExpectedImage(hex));
}

TEST(BootloaderModelTest, CrcCoversTheRangeWithBytesOutsideTheFlashAsErased) {
  BootloaderModel model;
  const std::string hex = Linear(0x1D00) + Data(0x0000, 16, 0x01) + Data(0x8000, 16, 0x02) + Linear(0x1D4F) +
                          Data(0xFFF0, 16, 0x03);
  Write(model, hex);
  const Bytes image = ExpectedImage(hex);
  struct Range {
    std::uint32_t start, length;
  };
  for (const Range& range : {Range{IMAGE, 16}, Range{IMAGE & 0x7FFFFFFF, 0x8010}, Range{IMAGE - 0x30, 0x40},
                             Range{IMAGE + 0x4FFFF0, 0x30}, Range{BOOT - 0x20, 0x3040},
                             Range{IMAGE, 0x500000}, Range{0x80000000u, 0x31000}, Range{IMAGE + 3, 0}}) {
    Bytes bytes(range.length, 0xFF);
    for (std::uint32_t i = 0; i < range.length; ++i) {
      const std::uint32_t offset = ((range.start + i) | 0x80000000u) - IMAGE;
      if (offset < image.size()) {
        bytes[i] = image[offset];
      }
    }
    EXPECT_EQ(AnsweredCrc(model, range.start, range.length), Crc16(bytes.data(), range.length))
        << std::hex << range.start << " + " << range.length;
  }
  // Any length is answered, and at once; bit 31 of the start does not matter.
  EXPECT_EQ(AnsweredCrc(model, 0x00000000, 0xFFFFFFFF), AnsweredCrc(model, 0x80000000, 0xFFFFFFFF));
}

TEST(BootloaderModelTest, IgnoresWhatIsNotARequestItKnowsAndStaysReady) {
  Bytes badCrc = Version();
  badCrc[3] ^= 0x01;
  Bytes tooLong = RequestFrame(BOOTCMD_WRITE, Bytes(1100, 0x00));
  Bytes garbage(5000);
  std::uint32_t seed = 12345;
  for (std::uint8_t& b : garbage) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  struct Case {
    const char* what;
    Bytes bytes;
  };
  for (const Case& c : {Case{"bad CRC", badCrc}, Case{"two bytes", {0x01, 0x00, 0x00, 0x04}},
                        Case{"unknown command", RequestFrame(7)},
                        Case{"short CRC request", RequestFrame(BOOTCMD_CRC, {0, 0, 0, 0x9D})},
                        Case{"longer than the unit's buffer", tooLong}, Case{"noise", garbage}}) {
    BootloaderModel model;
    Exchange(model, c.bytes);
    EXPECT_EQ(model.WritePacketsProgrammed(), 0) << c.what;
    // A frame after the noise is answered (noise may have ended inside an escape or a frame).
    EXPECT_EQ(ExchangePackets(model, Version()).size(), 1u) << c.what;
  }
}

TEST(BootloaderModelTest, ARecordRunningPastThePacketEndsItUnprogrammed) {
  const std::vector<Bytes> records =
      RecordsOfHex(Linear(0x1D00) + Data(0x0000, 8, 0x01) + Data(0x0010, 8, 0x02));
  Bytes payload = WritePayloads(records)[0];
  payload.resize(payload.size() - 2);  // the last record loses its checksum and a data byte
  BootloaderModel model;
  EXPECT_EQ(ExchangePackets(model, RequestFrame(BOOTCMD_WRITE, payload)).size(), 1u);
  const Bytes expected = ExpectedImage(Linear(0x1D00) + Data(0x0000, 8, 0x01));
  EXPECT_EQ(FlashOf(model, IMAGE, 0x20), Bytes(expected.begin(), expected.begin() + 0x20));
}

// What four version requests in a row get back, one letter per request:
// '-' no answer, 'A' an answer, 'B' an answer whose CRC fails, '2' two answers.
std::string AnswerPattern(const BootloaderFaults& faults) {
  BootloaderModel model(faults);
  std::string pattern;
  for (int request = 0; request < 4; ++request) {
    const std::vector<AnswerPacket> answers = DecodeAnswers(Exchange(model, Version()));
    if (answers.empty()) {
      pattern += '-';
    } else if (answers.size() == 2) {
      pattern += '2';
    } else {
      pattern += answers[0].crcOk ? 'A' : 'B';
    }
  }
  return pattern;
}

TEST(BootloaderModelTest, FaultsShapeWhichRequestsAreAnswered) {
  struct Case {
    const char* what;
    BootloaderFaults faults;
    const char* pattern;
  };
  const auto with = [](auto set) {
    BootloaderFaults faults;
    set(faults);
    return faults;
  };
  const Case cases[] = {
      {"none", {}, "AAAA"},
      {"silent", with([](auto& f) { f.silent = true; }), "----"},
      {"silent until request 3", with([](auto& f) { f.silentUntilRequest = 3; }), "--AA"},
      {"silent from request 3", with([](auto& f) { f.silentFromRequest = 3; }), "AA--"},
      {"every 2nd answer dropped", with([](auto& f) { f.dropEveryKthAnswer = 2; }), "A-A-"},
      {"every 3rd CRC corrupted", with([](auto& f) { f.corruptCrcEveryKthAnswer = 3; }), "AABA"},
      {"answers twice", with([](auto& f) { f.answerTwice = true; }), "2222"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnswerPattern(c.faults), c.pattern) << c.what;
  }
}

TEST(BootloaderModelTest, ASilencedRequestIsNotCarriedOutADroppedAnswersIs) {
  const Bytes old(4, 0x00);
  BootloaderFaults silent;
  silent.silent = true;
  BootloaderFaults dropping;
  dropping.dropEveryKthAnswer = 1;
  for (const BootloaderFaults& faults : {silent, dropping}) {
    BootloaderModel model(faults);
    model.LoadFlash(IMAGE, old.data(), 4);
    EXPECT_TRUE(Exchange(model, Erase()).empty());
    EXPECT_EQ(model.RequestsReceived(), 1);
    EXPECT_EQ(model.EraseCount(), faults.silent ? 0 : 1);
    EXPECT_EQ(FlashOf(model, IMAGE, 4), faults.silent ? old : Bytes(4, 0xFF));
  }
}

TEST(BootloaderModelTest, DeviceTimesAndTheAnswerDelayPostponeAnswersInTurn) {
  using std::chrono::milliseconds;
  BootloaderFaults faults;
  faults.eraseTime = milliseconds(300);
  faults.programTimePerPacket = milliseconds(50);
  faults.answerDelay = milliseconds(20);
  BootloaderModel model(faults);
  // Requests that arrive an hour from now cannot be due yet, whatever the machine's speed.
  const auto arrival = BootloaderModel::Clock::now() + std::chrono::hours(1);
  const auto send = [&](const Bytes& frame, milliseconds later) {
    for (const Report& report : ReportsOf(frame)) {
      model.Receive(report.data(), report.size(), arrival + later);
    }
  };
  send(Erase(), milliseconds(0));
  send(RequestFrame(BOOTCMD_WRITE, WritePayloads(RecordsOfHex(Linear(0x1D00)))[0]), milliseconds(10));
  send(Version(), milliseconds(1000));

  Report report;
  EXPECT_FALSE(model.PopAnswerReport(report.data()));
  ASSERT_EQ(model.NextAnswerDue(), arrival + milliseconds(320));
  BootloaderModel::Clock::time_point due;
  const milliseconds expected[] = {milliseconds(320), milliseconds(370), milliseconds(1020)};
  for (milliseconds after : expected) {  // the write waits for the erase to finish
    ASSERT_TRUE(model.TakeAnswerReport(report.data(), due));
    EXPECT_EQ(due, arrival + after);
  }
  EXPECT_FALSE(model.NextAnswerDue().has_value());
}

TEST(BootloaderModelTest, AChangedFlashByteMakesTheCrcDifferAndStaysChanged) {
  const std::string hex = Linear(0x1D00) + Data(0x0000, 16, 0x01);
  BootloaderModel honest;
  Write(honest, hex);
  BootloaderFaults faults;
  faults.corruptFlashAddress = IMAGE + 5;
  BootloaderModel lying(faults);
  Write(lying, hex);
  EXPECT_EQ(FlashOf(lying, IMAGE, 16), FlashOf(honest, IMAGE, 16));

  const std::uint16_t right = AnsweredCrc(honest, IMAGE, 16);
  const std::uint16_t wrong = AnsweredCrc(lying, IMAGE, 16);
  EXPECT_NE(wrong, right);
  EXPECT_NE(FlashOf(lying, IMAGE, 16), FlashOf(honest, IMAGE, 16));
  EXPECT_EQ(AnsweredCrc(lying, IMAGE, 16), wrong) << "a retried CRC request sees the same flash";
}

// After the packet with the end-of-file record, a CRC answer follows its
// answer unasked: the CRC the tool computes over the range it checks (from
// 0x9D000006 to 0x9D000013 that is 0x9D000004 to 0x9D000016), or another.
TEST(BootloaderModelTest, TheUnaskedCrcFollowsTheLastWriteAnswer) {
  const std::string hex = Linear(0x1D00) + Data(0x0006, 13, 0x21) + HexLine(1, 0, {});
  BootloaderModel honest;
  Write(honest, hex);
  const std::uint16_t fileCrc = AnsweredCrc(honest, IMAGE + 4, 0x12);
  for (const auto unasked : {BootloaderFaults::UnaskedCrc::Right, BootloaderFaults::UnaskedCrc::Wrong}) {
    BootloaderFaults faults;
    faults.unaskedCrc = unasked;
    faults.corruptFlashAddress = IMAGE + 8;
    BootloaderModel model(faults);
    std::vector<Bytes> packets;
    for (const Bytes& payload : WritePayloads(RecordsOfHex(hex))) {
      packets = ExchangePackets(model, RequestFrame(BOOTCMD_WRITE, payload));
    }
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], WithCrc({BOOTCMD_WRITE}));
    ASSERT_EQ(packets[1].size(), 5u);
    EXPECT_EQ(packets[1][0], BOOTCMD_CRC);
    const auto crc = static_cast<std::uint16_t>(packets[1][1] | packets[1][2] << 8);
    EXPECT_EQ(crc == fileCrc, unasked == BootloaderFaults::UnaskedCrc::Right);
    EXPECT_NE(AnsweredCrc(model, IMAGE + 4, 0x12), fileCrc) << "the asked CRC sees the changed byte";
  }
}

// Reports as they leave the unit, each with its due time, an hour from now
// so that none is due by the machine's clock.
struct Sent {
  Report report;
  BootloaderModel::Clock::time_point due;
};
std::vector<Sent> Drained(BootloaderModel& model) {
  std::vector<Sent> sent;
  Sent next;
  while (model.TakeAnswerReport(next.report.data(), next.due)) {
    sent.push_back(next);
  }
  return sent;
}
void SendAt(BootloaderModel& model, const Bytes& frame, BootloaderModel::Clock::time_point arrival) {
  for (const Report& report : ReportsOf(frame)) {
    model.Receive(report.data(), report.size(), arrival);
  }
}
// Sends the file's write packets, all arriving at start.
void WriteAt(BootloaderModel& model, const std::string& hex, BootloaderModel::Clock::time_point start) {
  for (const Bytes& payload : WritePayloads(RecordsOfHex(hex))) {
    SendAt(model, RequestFrame(BOOTCMD_WRITE, payload), start);
  }
}
std::uint16_t CrcOf(const Bytes& packet) {
  return static_cast<std::uint16_t>(packet[1] | packet[2] << 8);
}

const std::string UNASKED_HEX = Linear(0x1D00) + Data(0x0006, 13, 0x21) + HexLine(1, 0, {});
const Bytes UNASKED_RANGE = CrcPayload(IMAGE + 4, 0x12);

// The unasked answer leaves at its delay after the last write answer: before
// the CRC request, between the request and the unit's own answer (its CRC
// time), or after that answer, which it never holds back.
TEST(BootloaderModelTest, TheUnaskedCrcLeavesAtItsDelayBeforeBetweenOrAfter) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  BootloaderModel honest;
  Write(honest, UNASKED_HEX);
  const std::uint16_t fileCrc = AnsweredCrc(honest, IMAGE + 4, 0x12);
  struct Case {
    microseconds delay;
    bool unaskedFirst;
  };
  for (const Case& c :
       {Case{microseconds(0), true}, Case{microseconds(2750), true}, Case{microseconds(3500), true},
        Case{microseconds(4250), false}, Case{microseconds(8000), false}}) {
    BootloaderFaults faults;
    faults.unaskedCrc = BootloaderFaults::UnaskedCrc::Wrong;
    faults.unaskedCrcDelays = {c.delay};
    faults.crcTime = milliseconds(1);
    BootloaderModel model(faults);
    const auto written = BootloaderModel::Clock::now() + std::chrono::hours(1);
    WriteAt(model, UNASKED_HEX, written);
    SendAt(model, RequestFrame(BOOTCMD_CRC, UNASKED_RANGE), written + milliseconds(3));
    std::vector<Sent> sent = Drained(model);
    ASSERT_GE(sent.size(), 3u) << c.delay.count();
    sent.erase(sent.begin(), sent.end() - 2);  // the write answers
    const std::size_t unasked = c.unaskedFirst ? 0 : 1;
    const std::vector<AnswerPacket> decoded = DecodeAnswers({sent[unasked].report, sent[1 - unasked].report});
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_NE(CrcOf(decoded[0].bytes), fileCrc) << "the unasked one";
    EXPECT_EQ(CrcOf(decoded[1].bytes), fileCrc) << "the asked CRC of a sound flash";
    EXPECT_EQ(sent[unasked].due, written + c.delay) << c.delay.count();
    EXPECT_EQ(sent[1 - unasked].due, written + milliseconds(4)) << "the CRC time from the request";
  }
}

// A split unasked frame: a report that ends in its SOH after the last write
// answer, and its rest (no SOH) as the unit takes the CRC request, ahead of
// the unit's own answer; together they are the file's CRC. Or the rest alone.
TEST(BootloaderModelTest, ASplitUnaskedCrcSendsItsRestAsTheCrcRequestIsTaken) {
  using Frame = BootloaderFaults::UnaskedCrcFrame;
  using std::chrono::milliseconds;
  BootloaderModel honest;
  Write(honest, UNASKED_HEX);
  const std::uint16_t fileCrc = AnsweredCrc(honest, IMAGE + 4, 0x12);
  const Bytes wholeFrame = RequestFrame(
      BOOTCMD_CRC, {static_cast<std::uint8_t>(fileCrc & 0xFF), static_cast<std::uint8_t>(fileCrc >> 8)});
  Report rest;
  rest.fill(0xFF);
  std::copy(wholeFrame.begin() + 1, wholeFrame.end(), rest.begin());
  for (const Frame frame : {Frame::Split, Frame::Rest}) {
    BootloaderFaults faults;
    faults.unaskedCrc = BootloaderFaults::UnaskedCrc::Right;
    faults.unaskedCrcFrame = frame;
    faults.corruptFlashAddress = IMAGE + 8;
    BootloaderModel model(faults);
    const auto written = BootloaderModel::Clock::now() + std::chrono::hours(1);
    WriteAt(model, UNASKED_HEX, written);
    std::vector<Sent> sent = Drained(model);
    const std::size_t writeAnswers = WritePayloads(RecordsOfHex(UNASKED_HEX)).size();
    ASSERT_EQ(sent.size(), writeAnswers + (frame == Frame::Split ? 1 : 0));
    Report soh;
    soh.fill(0xFF);
    soh.back() = FRAME_SOH;
    if (frame == Frame::Split) {
      EXPECT_EQ(sent.back().report, soh);
    }
    SendAt(model, RequestFrame(BOOTCMD_CRC, UNASKED_RANGE), written + milliseconds(3));
    const std::vector<Sent> asked = Drained(model);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].report, rest);
    EXPECT_EQ(asked[0].due, written + milliseconds(3));
    const std::vector<AnswerPacket> joined = DecodeAnswers({soh, asked[0].report});
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].bytes, WithCrc({BOOTCMD_CRC, static_cast<std::uint8_t>(fileCrc & 0xFF),
                                        static_cast<std::uint8_t>(fileCrc >> 8)}));
    const std::vector<AnswerPacket> own = DecodeAnswers({asked[1].report});
    ASSERT_EQ(own.size(), 1u);
    EXPECT_NE(CrcOf(own[0].bytes), fileCrc) << "the unit's own answer sees the changed byte";
    SendAt(model, RequestFrame(BOOTCMD_CRC, UNASKED_RANGE), written + milliseconds(6));
    EXPECT_EQ(Drained(model).size(), 1u) << "the rest goes once";
  }
}

}  // namespace

// A write packet of one data record under whatever base is in force.
Bytes Bare() {
  return RequestFrame(BOOTCMD_WRITE, WritePayloads(RecordsOfHex(Data(0x0040, 16, 0x70)))[0]);
}

// A reset model must be indistinguishable from a new one with the same
// faults, whatever it went through before: the fuzz target relies on it.
TEST(BootloaderModelTest, AResetModelActsAsANewOne) {
  const std::string firstPacket = Linear(0x1D01) + Data(0x0000, 16, 0x30);
  const Bytes write = RequestFrame(BOOTCMD_WRITE, WritePayloads(RecordsOfHex(firstPacket))[0]);
  const Bytes old(32, 0x5A);
  struct Case {
    const char* name;
    BootloaderFaults faults;
    void (*history)(BootloaderModel&, const Bytes& write, const Bytes& old);
  };
  BootloaderFaults changedImageByte;
  changedImageByte.corruptFlashAddress = IMAGE + 0x10005;
  BootloaderFaults changedBootByte;
  changedBootByte.corruptFlashAddress = BOOT + 3;
  const Case cases[] = {
      {"written, a base in force, an answer still queued",
       {},
       [](BootloaderModel& m, const Bytes& w, const Bytes&) {
         ExchangePackets(m, Erase());
         ExchangePackets(m, w);
         ExchangePackets(m, Bare());
         const Bytes version = Version();
         m.Receive(version.data(), version.size());
       }},
      {"both areas preset",
       {},
       [](BootloaderModel& m, const Bytes&, const Bytes& o) {
         m.LoadFlash(IMAGE + 0x40, o.data(), 32);
         m.LoadFlash(BOOT, o.data(), 32);
       }},
      {"a changed image byte", changedImageByte,
       [](BootloaderModel& m, const Bytes&, const Bytes&) { AnsweredCrc(m, IMAGE, 0x20000); }},
      {"a changed boot byte", changedBootByte,
       [](BootloaderModel& m, const Bytes&, const Bytes&) { AnsweredCrc(m, BOOT, 16); }},
      {"an escape pending",
       {},
       [](BootloaderModel& m, const Bytes&, const Bytes&) {
         const std::uint8_t half[] = {0x01, 0x10};
         m.Receive(half, sizeof half);
       }},
  };
  BootloaderFaults after;
  after.answerTwice = true;
  after.versionMajor = 2;
  after.corruptFlashAddress = IMAGE + 0x10002;
  // A CRC (the changed byte's first), the last packet seen before (not a
  // repeat to a new model) whose data has no base of its own, the version
  // set and the CRCs of both areas.
  const Bytes imageCrc = RequestFrame(BOOTCMD_CRC, CrcPayload(IMAGE, 0x20000));
  const Bytes bootCrc = RequestFrame(BOOTCMD_CRC, CrcPayload(BOOT, 16));
  const auto probe = [&](BootloaderModel& m) {
    std::vector<Report> reports;
    for (const Bytes& frame : {imageCrc, Bare(), write, Version(), imageCrc, bootCrc}) {
      for (const Report& r : Exchange(m, frame)) reports.push_back(r);
    }
    return reports;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootloaderModel used(c.faults);
    c.history(used, write, old);
    used.Reset(after);
    BootloaderModel fresh(after);
    const auto sameFlash = [&] {
      EXPECT_EQ(FlashOf(used, IMAGE, BootloaderModel::IMAGE_SIZE),
                FlashOf(fresh, IMAGE, BootloaderModel::IMAGE_SIZE));
      EXPECT_EQ(FlashOf(used, BOOT, BootloaderModel::BOOT_SIZE),
                FlashOf(fresh, BOOT, BootloaderModel::BOOT_SIZE));
    };
    sameFlash();
    EXPECT_EQ(used.RequestsReceived(), 0);
    EXPECT_FALSE(used.NextAnswerDue().has_value());
    EXPECT_EQ(probe(used), probe(fresh));
    sameFlash();
    EXPECT_EQ(used.WritePacketsProgrammed(), fresh.WritePacketsProgrammed());
    EXPECT_EQ(used.WriteRequestsReceived(), fresh.WriteRequestsReceived());
    EXPECT_EQ(used.EraseCount(), fresh.EraseCount());
  }
}
