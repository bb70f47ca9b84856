#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "link_probe.h"
#include "link_session.h"
#include "protocol/frame_encoding.h"

namespace {

using Clock = std::chrono::steady_clock;

VirtualUnitOptions SilentUnit() {
  VirtualUnitOptions options;
  options.faults.silent = true;
  return options;
}

struct Observed {
  std::vector<SpyPlatform::SentFrame> tries;
  std::optional<PostedMessage> notice;
  Clock::time_point noticeAt;
  std::vector<std::int32_t> positions;  // distinct, in the order seen
  std::int32_t range = 0;
};

// Builds a command for a silent unit and watches its tries go out until the
// window hears of the silence.
Observed RunUnanswered(LinkSession& session, std::uint8_t command, std::uint16_t tries,
                       std::uint16_t interval) {
  Observed seen;
  const std::size_t before = session.spy.SentCount();
  EXPECT_TRUE(session.link.BuildCommand(command, tries, interval));
  const auto giveUp = Clock::now() + std::chrono::milliseconds(tries * (interval + 500) + 5000);
  PostedMessage message;
  while (Clock::now() < giveUp) {
    std::int32_t position = 0;
    session.link.GetProgress(position, seen.range);
    if (seen.positions.empty() || seen.positions.back() != position) {
      seen.positions.push_back(position);
    }
    if (session.queue.WaitPop(message, 2ms)) {
      seen.noticeAt = Clock::now();
      seen.notice = message;
      break;
    }
  }
  const auto sent = session.spy.Sent();
  seen.tries.assign(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end());
  return seen;
}

void ExpectSchedule(const Observed& seen, std::uint8_t command, std::uint16_t tries, std::uint16_t interval) {
  ASSERT_TRUE(seen.notice) << "no notice of the silence";
  EXPECT_EQ(seen.notice->message, WM_BOOT_NO_RESPONSE);
  EXPECT_EQ(seen.notice->wParam, command);
  ASSERT_EQ(seen.tries.size(), tries);
  for (std::size_t i = 1; i < seen.tries.size(); ++i) {
    EXPECT_EQ(seen.tries[i].packet, seen.tries[0].packet) << "try " << i + 1 << " sent another frame";
    const auto gap = seen.tries[i].at - seen.tries[i - 1].at;
    // The tick is whole milliseconds, so allow one below the interval.
    EXPECT_GE(gap, std::chrono::milliseconds(interval - 1)) << "try " << i + 1;
    EXPECT_LT(gap, std::chrono::milliseconds(interval + 400)) << "try " << i + 1;
  }
  EXPECT_EQ(seen.tries[0].packet[0], command);
  // The notice follows the last try by about two worker passes of a
  // silent read each, not by another interval.
  const auto afterLast = seen.noticeAt - seen.tries.back().at;
  EXPECT_GE(afterLast, 150ms);
  EXPECT_LT(afterLast, 450ms);
}

TEST(LinkRetry, SilenceOnEachCommand) {
  HexFixture hex = SmallFirmware(30);
  LinkSession session(SilentUnit());
  ASSERT_TRUE(session.link.LoadHexFile(hex.WriteFile("silence.hex").c_str()))
      << session.link.GetLoadFailure();
  ASSERT_TRUE(session.Start());
  constexpr std::uint16_t kTries = 3;
  constexpr std::uint16_t kInterval = 500;
  for (const std::uint8_t command : {BOOTCMD_VERSION, BOOTCMD_ERASE, BOOTCMD_WRITE, BOOTCMD_CRC}) {
    SCOPED_TRACE(int{command});
    const Observed seen = RunUnanswered(session, command, kTries, kInterval);
    ExpectSchedule(seen, command, kTries, kInterval);
    if (command == BOOTCMD_WRITE) {
      // The first packet's records against the file's lines, while it is retried.
      EXPECT_EQ(seen.positions, (std::vector<std::int32_t>{11}));
      EXPECT_EQ(seen.range, hex.Records());
    } else {
      // The first try may go out before the first sample.
      std::vector<std::int32_t> positions = seen.positions;
      if (!positions.empty() && positions.front() == 0) {
        positions.erase(positions.begin());
      }
      EXPECT_EQ(positions, (std::vector<std::int32_t>{1, 2, 3}));
      EXPECT_EQ(seen.range, kTries);
    }
  }
}

TEST(LinkRetry, SilentBootloaderThroughTheVersionScheduleOfTheWindow) {
  LinkSession session(SilentUnit());
  ASSERT_TRUE(session.Start());
  const Observed seen = RunUnanswered(session, BOOTCMD_VERSION, 30, 200);
  ExpectSchedule(seen, BOOTCMD_VERSION, 30, 200);
  ASSERT_FALSE(seen.tries.empty());
  const auto total = seen.noticeAt - seen.tries.front().at;
  EXPECT_GE(total, 29 * 200ms + 150ms);
  EXPECT_LT(total, 15s);
}

TEST(LinkRetry, AnswerBetweenTriesStopsThem) {
  VirtualUnitOptions options;
  options.faults.silentUntilRequest = 3;
  LinkSession session(options);
  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 5, 300));
  ASSERT_TRUE(session.AwaitResponse(BOOTCMD_VERSION));
  std::int32_t position = 0;
  std::int32_t range = 0;
  session.link.GetProgress(position, range);
  EXPECT_EQ(position, 5);
  EXPECT_EQ(range, 5);
  // Two intervals more: no further try, no notice.
  EXPECT_FALSE(session.Await(700ms));
  EXPECT_EQ(session.spy.SentCount(), 3u);
}

TEST(LinkRetry, CorruptedAnswerIsRetried) {
  VirtualUnitOptions options;
  options.faults.corruptCrcEveryKthAnswer = 2;  // the erase's first answer
  LinkSession session(options);
  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 30, 200));
  ASSERT_TRUE(session.AwaitResponse(BOOTCMD_VERSION));
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_ERASE, 3, 300));
  ASSERT_TRUE(session.AwaitResponse(BOOTCMD_ERASE));
  EXPECT_EQ(session.SentOf(BOOTCMD_ERASE).size(), 2u);
  EXPECT_FALSE(session.Await(400ms));
}

// Answers of a test's making, slipped in ahead of a unit that never answers.
class LinkIrregularAnswers : public ::testing::Test {
 protected:
  LinkIrregularAnswers() : session(SilentUnit()) {}
  void SetUp() override { ASSERT_TRUE(session.Start()); }

  // Builds VERSION and returns once its first try has gone out.
  void VersionSent() {
    const std::size_t before = session.spy.SentCount();
    ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 5, 300));
    const auto giveUp = Clock::now() + 5s;
    while (session.spy.SentCount() == before && Clock::now() < giveUp) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(session.spy.SentCount(), before + 1);
  }

  LinkSession session;
  const Bytes versionAnswer = FramedPacket({BOOTCMD_VERSION, 2, 7});
};

// Only an answer to the current command counts: an unknown code, a write
// answer outside the write phase, and well-formed answers to commands not in
// flight (a CRC answer among them) are not acted on and leave the current
// request going to its last try and its notice.
TEST_F(LinkIrregularAnswers, AnswerToAnotherCommandIsNotActedOn) {
  VersionSent();
  session.spy.Inject(Report(FramedPacket({7, 0x55})));
  session.spy.Inject(Report(FramedPacket({BOOTCMD_WRITE})));
  session.spy.Inject(Report(FramedPacket({BOOTCMD_ERASE})));
  session.spy.Inject(Report(FramedPacket({BOOTCMD_CRC, 0x34, 0x12})));
  const auto notice = session.Await(5s);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->message, WM_BOOT_NO_RESPONSE);
  EXPECT_EQ(notice->wParam, BOOTCMD_VERSION);
  EXPECT_EQ(session.spy.SentCount(), 5u);
}

TEST_F(LinkIrregularAnswers, AnswerSplitRightAfterADle) {
  VersionSent();
  const auto dle = std::find(versionAnswer.begin(), versionAnswer.end(), FRAME_DLE);
  ASSERT_NE(dle, versionAnswer.end());
  // The first report ends with the DLE; stray fill comes before the SOH.
  Bytes first(64 - static_cast<std::size_t>(dle + 1 - versionAnswer.begin()), 0xEE);
  first.insert(first.end(), versionAnswer.begin(), dle + 1);
  session.spy.Inject(Report(first));
  session.spy.Inject(Report(Bytes(dle + 1, versionAnswer.end())));
  const auto message = session.Await(2s);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->wParam, BOOTCMD_VERSION);
  EXPECT_EQ(Bytes(message->payload.begin(), message->payload.begin() + message->payloadLength),
            (Bytes{2, 7}));
}

// A request is answered once: a second copy has no request left to answer.
TEST_F(LinkIrregularAnswers, RepeatedAnswerIsTakenOnce) {
  VersionSent();
  session.spy.Inject(Report(versionAnswer));
  ASSERT_TRUE(session.AwaitResponse(BOOTCMD_VERSION, 2s));
  session.spy.Inject(Report(versionAnswer));
  EXPECT_FALSE(session.Await(500ms));
  EXPECT_EQ(session.spy.SentCount(), 1u);
}

// An answer read after the build but before the request went out cannot be
// its answer: the request still goes out and waits for its own.
TEST(LinkRetry, AnswerBeforeTheRequestWentOutIsNotTaken) {
  HexFixture hex = SmallFirmware(21);
  LinkSession session(SilentUnit());
  ASSERT_TRUE(session.link.LoadHexFile(hex.WriteFile("early.hex").c_str())) << session.link.GetLoadFailure();
  session.link.OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, session.queue.Handle());
  ASSERT_EQ(session.link.IsAttached(), 1);
  BootloaderLinkProbe::Target(session.link, session.queue.Handle());
  for (const std::uint8_t command : {BOOTCMD_VERSION, BOOTCMD_ERASE, BOOTCMD_WRITE, BOOTCMD_CRC}) {
    SCOPED_TRACE(int{command});
    const auto answer = Report(FramedPacket({command, 0x34, 0x12}));
    ASSERT_TRUE(session.link.BuildCommand(command, 3, 500));
    session.spy.Inject(answer);
    BootloaderLinkProbe::ReceiveStep(session.link);
    EXPECT_EQ(session.queue.Size(), 0u);
    EXPECT_EQ(BootloaderLinkProbe::TriesLeft(session.link), 3);
    BootloaderLinkProbe::TransmitStep(session.link);
    EXPECT_EQ(BootloaderLinkProbe::TriesLeft(session.link), 2) << "the request did not go out";
    // Now the same answer is the request's own.
    session.spy.Inject(answer);
    BootloaderLinkProbe::ReceiveStep(session.link);
    if (command == BOOTCMD_WRITE) {
      EXPECT_EQ(BootloaderLinkProbe::TriesLeft(session.link), 3) << "no next packet";
    } else {
      PostedMessage message;
      ASSERT_TRUE(session.queue.WaitPop(message, 0ms));
      EXPECT_EQ(message.wParam, command);
    }
  }
}

TEST_F(LinkIrregularAnswers, ZeroTriesSendNothingAndStayQuiet) {
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_ERASE, 0, 100));
  EXPECT_FALSE(session.Await(500ms));
  EXPECT_EQ(session.spy.SentCount(), 0u);
}

TEST_F(LinkIrregularAnswers, RestartingTheWorkerOnlyRetargetsIt) {
  WindowMessageQueue other;
  session.link.StartWorker(other.Handle());
  VersionSent();
  session.spy.Inject(Report(versionAnswer));
  PostedMessage message;
  ASSERT_TRUE(other.WaitPop(message, 2s));
  EXPECT_EQ(message.wParam, BOOTCMD_VERSION);
  EXPECT_EQ(session.queue.Size(), 0u);
}

// Step by step on the test's thread, so that the answer lands exactly
// between the raised no-answer flag and its notice.
TEST(LinkRetry, AnswerAfterTheLastTryDropsThePendingNotice) {
  HexFixture hex = SmallFirmware(21);
  LinkSession session;
  ASSERT_TRUE(session.link.LoadHexFile(hex.WriteFile("late.hex").c_str())) << session.link.GetLoadFailure();
  session.link.OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, session.queue.Handle());
  ASSERT_EQ(session.link.IsAttached(), 1);
  BootloaderLinkProbe::Target(session.link, session.queue.Handle());
  for (const std::uint8_t command : {BOOTCMD_VERSION, BOOTCMD_WRITE}) {
    SCOPED_TRACE(int{command});
    ASSERT_TRUE(session.link.BuildCommand(command, 1, 100));
    BootloaderLinkProbe::ReceiveStep(session.link);   // the read the build's wake-up ends
    BootloaderLinkProbe::TransmitStep(session.link);  // the only try; the unit answers
    BootloaderLinkProbe::TransmitStep(session.link);  // no tries left: the flag is raised
    BootloaderLinkProbe::ReceiveStep(session.link);   // the answer arrives
    BootloaderLinkProbe::ReceiveStep(session.link);   // nothing more
    PostedMessage message;
    if (command == BOOTCMD_WRITE) {
      // The answer built the next packet and armed it; the window hears nothing.
      EXPECT_FALSE(session.queue.TryPop(message));
      EXPECT_EQ(BootloaderLinkProbe::TriesLeft(session.link), 1);
    } else {
      ASSERT_TRUE(session.queue.TryPop(message));
      EXPECT_EQ(message.message, WM_BOOT_RESPONSE);
      EXPECT_FALSE(session.queue.TryPop(message));
    }
  }
}

// A command built while the one before is still being tried goes out as
// that one's next try; its answer must still count as its own.
TEST(LinkRetry, CommandBuiltDuringAnotherOnesTriesTakesItsAnswer) {
  LinkSession session(SilentUnit());
  session.link.OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, session.queue.Handle());
  ASSERT_EQ(session.link.IsAttached(), 1);
  BootloaderLinkProbe::Target(session.link, session.queue.Handle());
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 3, 1));
  BootloaderLinkProbe::ReceiveStep(session.link);   // the read the build's wake-up ends
  BootloaderLinkProbe::TransmitStep(session.link);  // its first try; waiting for the next
  std::this_thread::sleep_for(5ms);                 // past the 1 ms interval
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_ERASE, 3, 500));
  BootloaderLinkProbe::ReceiveStep(session.link);
  BootloaderLinkProbe::TransmitStep(session.link);  // the erase goes out as the next try
  ASSERT_EQ(BootloaderLinkProbe::TriesLeft(session.link), 2);
  session.spy.Inject(Report(FramedPacket({BOOTCMD_ERASE})));
  BootloaderLinkProbe::ReceiveStep(session.link);
  PostedMessage message;
  ASSERT_TRUE(session.queue.WaitPop(message, 0ms)) << "the erase answer was not taken";
  EXPECT_EQ(message.message, WM_BOOT_RESPONSE);
  EXPECT_EQ(message.wParam, BOOTCMD_ERASE);
}

TEST(LinkWorker, StopEndsTheWorkerWithinItsSecond) {
  LinkSession session(SilentUnit());
  auto started = Clock::now();
  session.link.StopWorker();  // none runs yet
  EXPECT_LT(Clock::now() - started, 100ms);

  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 30, 50));
  std::this_thread::sleep_for(300ms);
  started = Clock::now();
  session.link.StopWorker();
  EXPECT_LT(Clock::now() - started, 1000ms);
  const std::size_t sent = session.spy.SentCount();
  EXPECT_GE(sent, 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(session.spy.SentCount(), sent) << "a worker still runs";

  started = Clock::now();
  session.link.StopWorker();
  EXPECT_LT(Clock::now() - started, 100ms);
}

}  // namespace
