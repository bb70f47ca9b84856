/*
 * Drives the emulated unit at the level of HID reports and checks what comes back, when, and on
 * which handle. A request frame is cut into reports and written through one handle, the unit's
 * model answers, and the answer is read and decoded through a second handle. Tests that compare
 * exact delays put the unit on a VirtualClock, while those that block a second thread run on the
 * real clock. Where flash contents matter the order is erase, write, CRC, because the expected CRC
 * is worked out from the records written.
 */
#include "emulator/virtual_unit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "emulator/bootloader_model.h"
#include "emulator/usb_timing.h"
#include "protocol/bootloader_commands.h"
#include "protocol/crc16.h"
#include "tests/emulator/unit_exchange.h"
#include "tests/support/virtual_clock.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous: only ever waited out when something is broken.
constexpr int LONG_WAIT_MS = 10000;

// A unit opened as the transport opens it: a write handle and a read handle.
struct Opened {
  // The clock is taken by reference, so a test that passes its own declares it before the Opened
  // and thereby destroys it afterwards.
  explicit Opened(const VirtualUnitOptions& options = {}, IClock& clock = RealClock())
      : unit(options, clock) {
    writer = unit.Open(VirtualUnit::PATH, nullptr);
    reader = unit.Open(VirtualUnit::PATH, nullptr);
  }

  // Writes all pieces even after one is refused, since WriteReport stands to the left of the &&.
  // The result is true when no piece was refused.
  bool Send(const Bytes& frame) {
    bool written = true;
    for (const Report& piece : ReportsOf(frame)) {
      // One byte for the report number, then 64 bytes of data. The number stays 0, the value the
      // unit accepts.
      std::uint8_t report[65] = {0};
      std::copy(piece.begin(), piece.end(), report + 1);
      written = unit.WriteReport(writer, report) && written;
    }
    return written;
  }

  // The next answer packet that arrives within the wait, or an empty one.
  Bytes Receive(int timeoutMs = LONG_WAIT_MS) {
    // Takes a single report per call. A timeout, a bad packet CRC and a report that does not
    // decode to exactly one packet all give an empty result. The bytes returned still end in their
    // packet CRC, which is why the tests compare them with WithCrc(...).
    Report report;
    if (unit.ReadReport(reader, report.data(), timeoutMs) != 64) {
      return {};
    }
    const std::vector<AnswerPacket> packets = DecodeAnswers({report});
    return packets.size() == 1 && packets[0].crcOk ? packets[0].bytes : Bytes{};
  }

  VirtualUnit unit;
  HidHandle writer = HID_NO_HANDLE;
  HidHandle reader = HID_NO_HANDLE;
};

// Erase, one write packet of three reports, and the CRC over what it wrote.
const std::string FIRMWARE = Linear(0x1D00) + Data(0x0000, 32, 0x01) + Data(0x0020, 32, 0x02) +
                             Data(0x0040, 32, 0x03) + Data(0x0060, 32, 0x04);

VirtualUnitOptions Timed(bool usbTiming) {
  VirtualUnitOptions options;
  options.usbTiming = usbTiming;
  return options;
}

// Takes the first payload, which has to hold all five records of FIRMWARE: a record left over for
// a second payload would make the CRC over the 0x80 bytes differ.
Bytes WriteFrame() {
  return RequestFrame(BOOTCMD_WRITE, WritePayloads(RecordsOfHex(FIRMWARE))[0]);
}
// Asks for 0x80 bytes from 0x9D000000, the four data records of 32 bytes.
Bytes CrcFrame() {
  return RequestFrame(BOOTCMD_CRC, CrcPayload(0x9D000000u, 0x80));
}

// Places the records in a buffer and computes the CRC independently of the unit. The records cover
// offsets 0x00 to 0x7F without a gap, so none of the zeros the buffer starts with reaches the CRC.
std::uint16_t CrcOfFirmware() {
  Bytes image(0x80);
  for (const auto& [address, value] : PlacedBytes(RecordsOfHex(FIRMWARE))) {
    image[address - 0x9D000000u] = value;
  }
  return Crc16(image.data(), 0x80);
}

TEST(VirtualUnitTest, ListsOneInterfaceWithTheBuildsIdsAndOpensItMoreThanOnce) {
  VirtualUnit unit;
  EXPECT_TRUE(unit.IsAvailable());
  const std::vector<HidInterfaceInfo> interfaces = unit.Enumerate();
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].vendorId, KELVOX_USB_VENDOR_ID);
  EXPECT_EQ(interfaces[0].productId, KELVOX_USB_PRODUCT_ID);

  const HidHandle first = unit.Open(interfaces[0].path, nullptr);
  const HidHandle second = unit.Open(interfaces[0].path, nullptr);
  EXPECT_NE(first, HID_NO_HANDLE);
  EXPECT_NE(second, HID_NO_HANDLE);
  EXPECT_NE(first, second);
  std::string why;
  // A path the unit did not list is refused, and the reason names that path.
  EXPECT_EQ(unit.Open("/dev/hidraw9", &why), HID_NO_HANDLE);
  EXPECT_NE(why.find("/dev/hidraw9"), std::string::npos);
}

// The whole exchange of an update, instant and with the USB timing model.
TEST(VirtualUnitTest, CarriesAnUpdatesFramesOutAndItsAnswersBack) {
  for (bool usbTiming : {false, true}) {
    Opened opened(Timed(usbTiming));
    const std::uint16_t crc = CrcOfFirmware();
    struct Step {
      Bytes request;
      Bytes answer;
    };
    // The steps build on each other: the write goes to erased flash, and the CRC answer depends on
    // the write before it. The CRC value travels low byte first.
    const Step steps[] = {
        {RequestFrame(BOOTCMD_VERSION), WithCrc({BOOTCMD_VERSION, 1, 10})},
        {RequestFrame(BOOTCMD_ERASE), WithCrc({BOOTCMD_ERASE})},
        {WriteFrame(), WithCrc({BOOTCMD_WRITE})},
        {CrcFrame(),
         WithCrc({BOOTCMD_CRC, static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)})},
    };
    for (const Step& step : steps) {
      EXPECT_TRUE(opened.Send(step.request));
      EXPECT_EQ(opened.Receive(), step.answer) << "timing " << usbTiming;
    }
    Report report;
    // Nothing has been read through the writer handle so far, so its own copy of an answer is
    // waiting and a timeout of 0 is enough.
    EXPECT_EQ(opened.unit.ReadReport(opened.writer, report.data(), 0), 64) << "every handle gets a copy";
    // The three reports of the write frame count as one packet.
    EXPECT_EQ(opened.unit.Model().WritePacketsProgrammed(), 1);
  }
}

TEST(VirtualUnitTest, TakesOnlyReportNumberZeroOnAnOpenHandle) {
  Opened opened;
  std::uint8_t report[65];
  std::fill(std::begin(report), std::end(report), 0xFF);
  // A valid frame, so each refusal below is due to the report number or the handle and not to the
  // contents. The request count of 0 shows that nothing got through to the model.
  const Bytes frame = RequestFrame(BOOTCMD_VERSION);
  std::copy(frame.begin(), frame.end(), report + 1);
  report[0] = 1;
  EXPECT_FALSE(opened.unit.WriteReport(opened.writer, report));
  report[0] = 0;
  EXPECT_FALSE(opened.unit.WriteReport(opened.writer + 100, report));
  opened.unit.Close(opened.writer);
  EXPECT_FALSE(opened.unit.WriteReport(opened.writer, report));
  EXPECT_EQ(opened.unit.Model().RequestsReceived(), 0);
  Report data;
  EXPECT_EQ(opened.unit.ReadReport(opened.writer, data.data(), LONG_WAIT_MS), 0)
      << "a closed handle reads nothing";
}

TEST(VirtualUnitTest, AReadThatTimesOutLeavesTheDestinationUntouched) {
  Opened opened;
  Report data;
  data.fill(0xA5);
  const auto start = Clock::now();
  EXPECT_EQ(opened.unit.ReadReport(opened.reader, data.data(), 30), 0);
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0xA5; }));
}

// In virtual time a read that waits moves the clock on to when its report
// is due, so the times below are the model's own, exactly.
TEST(VirtualUnitTest, AnswerDelaysApplyAlsoWhenReportsMoveAtOnce) {
  // The delay runs from the request, not from the read. The first read gives up at 10 ms, and the
  // second waits the remaining 140 ms, so the answer arrives at 150 ms in all.
  VirtualUnitOptions options;
  options.faults.answerDelay = milliseconds(150);
  VirtualClock clock;
  Opened opened(options, clock);
  const auto sent = clock.Now();
  opened.Send(RequestFrame(BOOTCMD_VERSION));
  EXPECT_TRUE(opened.Receive(10).empty());
  EXPECT_EQ(clock.Now() - sent, milliseconds(10));
  EXPECT_FALSE(opened.Receive().empty());
  EXPECT_EQ(clock.Now() - sent, milliseconds(150));
}

TEST(VirtualUnitTest, TheTimingModelSpendsAFramePerReportAndTheDeviceTimes) {
  VirtualClock clock;
  Opened opened(Timed(true), clock);
  auto start = clock.Now();
  opened.Send(RequestFrame(BOOTCMD_ERASE));
  EXPECT_EQ(clock.Now() - start, USB_REPORT_FRAME_TIME) << "the write waits for its frame";
  EXPECT_FALSE(opened.Receive().empty());
  // One frame carries the request out, then the erase runs, then one frame carries the answer in.
  EXPECT_EQ(clock.Now() - start, USB_REPORT_FRAME_TIME + UNIT_ERASE_TIME + USB_REPORT_FRAME_TIME);

  start = clock.Now();
  const Bytes frame = WriteFrame();
  // The sums below count three frames out and one in, so they hold only if the frame really splits
  // into three reports.
  ASSERT_EQ(ReportsOf(frame).size(), 3u);
  opened.Send(frame);
  EXPECT_EQ(clock.Now() - start, 3 * USB_REPORT_FRAME_TIME) << "each write waits for its frame";
  EXPECT_FALSE(opened.Receive().empty());
  EXPECT_EQ(clock.Now() - start, 4 * USB_REPORT_FRAME_TIME + UNIT_PROGRAM_TIME_PER_PACKET);

  // Two answers queued at once leave in order, one IN frame apart.
  opened.Send(RequestFrame(BOOTCMD_VERSION));
  opened.Send(CrcFrame());
  EXPECT_EQ(opened.Receive().at(0), BOOTCMD_VERSION);
  const auto first = clock.Now();
  EXPECT_EQ(opened.Receive().at(0), BOOTCMD_CRC);
  EXPECT_EQ(clock.Now() - first, USB_REPORT_FRAME_TIME);
}

// An unasked CRC answer due 50 ms after the last write answer leaves then,
// after the answer to a CRC request sent meanwhile: it holds back no report
// due sooner, instant or timed.
TEST(VirtualUnitTest, AnAnswerDueLaterHoldsBackNoneDueSooner) {
  for (bool usbTiming : {false, true}) {
    VirtualUnitOptions options = Timed(usbTiming);
    options.faults.unaskedCrc = BootloaderFaults::UnaskedCrc::Wrong;
    options.faults.unaskedCrcDelays = {milliseconds(50)};
    VirtualClock clock;
    Opened opened(options, clock);
    opened.Send(RequestFrame(BOOTCMD_ERASE));
    EXPECT_EQ(opened.Receive(), WithCrc({BOOTCMD_ERASE}));
    // Taken before the write is sent, so it lies no later than the write's answer. That is why the
    // last check asks for at least 50 ms and not exactly 50.
    const auto lastWrite = clock.Now();
    // FIRMWARE has no end-of-file record. The one added here (type 1, no data) makes this the last
    // write, the one the unasked CRC answer follows.
    opened.Send(RequestFrame(BOOTCMD_WRITE, WritePayloads(RecordsOfHex(FIRMWARE + HexLine(1, 0, {})))[0]));
    EXPECT_EQ(opened.Receive(), WithCrc({BOOTCMD_WRITE}));
    opened.Send(CrcFrame());
    const std::uint16_t crc = CrcOfFirmware();
    EXPECT_EQ(opened.Receive(), WithCrc({BOOTCMD_CRC, static_cast<std::uint8_t>(crc & 0xFF),
                                         static_cast<std::uint8_t>(crc >> 8)}))
        << usbTiming;
    EXPECT_LT(clock.Now() - lastWrite, milliseconds(50));
    const Bytes unasked = opened.Receive();
    // Command byte, two bytes of CRC value, two bytes of packet CRC.
    ASSERT_EQ(unasked.size(), 5u);
    // Shift binds tighter than |, so bytes 0x34, 0x12 read as 0x1234.
    EXPECT_NE(unasked[1] | unasked[2] << 8, crc);
    EXPECT_GE(clock.Now() - lastWrite, milliseconds(50));
  }
}

TEST(VirtualUnitTest, AVanishedUnitFailsAsAnUnpluggedOne) {
  Opened opened;
  opened.Send(RequestFrame(BOOTCMD_VERSION));
  opened.unit.Vanish();
  Report data;
  // The timeout of -1 sets no limit, so this read would hang if a vanished unit still let readers
  // wait.
  EXPECT_EQ(opened.unit.ReadReport(opened.reader, data.data(), -1), 0) << "waiting answers are lost, no wait";
  EXPECT_FALSE(opened.Send(RequestFrame(BOOTCMD_VERSION)));
  EXPECT_TRUE(opened.unit.Enumerate().empty());
  EXPECT_EQ(opened.unit.Open(VirtualUnit::PATH, nullptr), HID_NO_HANDLE);
  // Handles outlive the unit, and closing one after it has gone must still work.
  opened.unit.Close(opened.reader);
}

TEST(VirtualUnitTest, VanishingWakesAReaderOnAnotherThread) {
  Opened opened;
  std::atomic<int> result{-1};
  std::thread reader([&] {
    Report data;
    result = opened.unit.ReadReport(opened.reader, data.data(), -1);
  });
  // Gives the reader time to block. Should it start late, it meets a unit already gone and also
  // gets 0, so the outcome does not hang on this sleep.
  std::this_thread::sleep_for(milliseconds(20));
  opened.unit.Vanish();
  reader.join();
  EXPECT_EQ(result, 0);
}

// A read waiting for an answer still due (the erase takes its time) ends at
// the wake; the answer then comes to the next read.
TEST(VirtualUnitTest, AWakeFromAnotherThreadEndsAReadWaitingForADueAnswer) {
  Opened opened(Timed(true));
  opened.Send(RequestFrame(BOOTCMD_ERASE));
  std::atomic<bool> reading{false};
  // A plain int suffices, because it is read after join().
  int result = -1;
  const auto start = Clock::now();
  std::thread reader([&] {
    Report data;
    reading = true;
    result = opened.unit.ReadReport(opened.reader, data.data(), LONG_WAIT_MS);
  });
  // Shows that the thread runs, not that it already waits. A wake that comes before the read is
  // kept for it, so either order ends the read.
  while (!reading) {
    std::this_thread::yield();
  }
  opened.unit.WakeReader(opened.reader);
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_LT(Clock::now() - start, milliseconds(LONG_WAIT_MS / 2));
  EXPECT_EQ(opened.Receive(), WithCrc({BOOTCMD_ERASE}));
}

TEST(VirtualUnitTest, AWakeEndsOneReadOfItsOwnHandle) {
  Opened opened;
  // Wakes the writer handle and a handle that does not exist. Neither may shorten the reader's 30
  // ms wait below.
  opened.unit.WakeReader(opened.writer);
  opened.unit.WakeReader(opened.writer + 100);
  Report data;
  const auto start = Clock::now();
  EXPECT_EQ(opened.unit.ReadReport(opened.reader, data.data(), 30), 0);
  EXPECT_GE(Clock::now() - start, milliseconds(30)) << "another handle's wake";

  opened.Send(RequestFrame(BOOTCMD_VERSION));
  // The writer's wake has been pending since the start of the test. It ends this read with 0
  // although an answer is already queued, and the next read then gets that answer.
  EXPECT_EQ(opened.unit.ReadReport(opened.writer, data.data(), LONG_WAIT_MS), 0) << "woken before the read";
  EXPECT_EQ(opened.unit.ReadReport(opened.writer, data.data(), LONG_WAIT_MS), 64) << "the wake is spent";
  EXPECT_FALSE(opened.Receive().empty());
}

TEST(VirtualUnitTest, VanishesWhenTheWritePacketAfterTheGivenNumberArrives) {
  VirtualUnitOptions options;
  // The first write packet is still answered. The second makes the unit vanish on arrival, so its
  // Send fails and no answer follows.
  options.vanishAfterWritePackets = 1;
  Opened opened(options);
  opened.Send(RequestFrame(BOOTCMD_ERASE));
  EXPECT_FALSE(opened.Receive().empty());
  EXPECT_TRUE(opened.Send(WriteFrame()));
  EXPECT_FALSE(opened.Receive().empty());
  EXPECT_FALSE(opened.Send(RequestFrame(BOOTCMD_WRITE, WritePayloads(RecordsOfHex(Linear(0x1D01)))[0])));
  EXPECT_TRUE(opened.Receive(0).empty());
  EXPECT_TRUE(opened.unit.Enumerate().empty());
}

// A worker that writes and reads while another thread vanishes the unit and
// inspects the model: ThreadSanitizer watches this one.
TEST(VirtualUnitTest, WorkerAndObserverThreadsShareTheUnitSafely) {
  Opened opened;
  std::atomic<int> answers{0};
  std::thread worker([&] {
    for (;;) {
      // A failed write ends the worker once it has had an answer. The unit vanishes after 20
      // answers, so that condition is met by then.
      if (!opened.Send(RequestFrame(BOOTCMD_VERSION)) && answers > 0) {
        return;
      }
      if (!opened.Receive(5).empty()) {
        ++answers;
      }
    }
  });
  while (answers < 20) {
    // Read before the request count. Requests only grow and an answer follows its request, so the
    // later count cannot be smaller; read the other way round, the worker could get ahead in
    // between.
    const int answered = answers;
    int requests = 0;
    opened.unit.Inspect([&](const BootloaderModel& model) { requests = model.RequestsReceived(); });
    EXPECT_GE(requests, answered);
    std::this_thread::yield();
  }
  opened.unit.Vanish();
  worker.join();
}

}  // namespace
