#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "hid/platform_front.h"
#include "link_probe.h"
#include "link_session.h"
#include "protocol/frame_encoding.h"
#include "tests/support/virtual_clock.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

VirtualUnitOptions SilentUnit() {
  VirtualUnitOptions options;
  options.faults.silent = true;
  return options;
}

// A worker pass that reads and sends nothing takes the read's time-out and
// the 1 ms rest after it; the pass that sends a try has no rest. A try goes
// out at the first pass that finds its interval run out, so on a silent unit
// the tries lie this far apart.
constexpr milliseconds SILENT_READ = milliseconds(HID_READ_TIMEOUT_MS);
constexpr milliseconds SILENT_PASS = SILENT_READ + 1ms;
constexpr milliseconds TryGap(std::uint16_t interval) {
  if (interval < SILENT_READ.count()) return SILENT_READ;
  return SILENT_READ + SILENT_PASS * ((interval - SILENT_READ.count()) / SILENT_PASS.count() + 1);
}

// The link against a unit on virtual time, with the worker's passes run on
// the test's thread: every try and notice comes at an exact time.
class SteppedLink {
 public:
  explicit SteppedLink(const VirtualUnitOptions& options = {}) : session(options, clock) {
    session.link.OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, session.queue.Handle());
    BootloaderLinkProbe::Target(session.link, session.queue.Handle());
  }

  bool Attached() const { return session.link.IsAttached() == 1; }
  void Pass() { BootloaderLinkProbe::WorkerPass(session.link); }
  // Passes for the given time; false when the window was posted anything.
  bool QuietFor(Clock::duration span) {
    const auto until = clock.Now() + span;
    while (clock.Now() < until) {
      Pass();
      if (session.queue.Size() != 0) {
        return false;
      }
    }
    return true;
  }
  // Passes until the window is posted something.
  std::optional<PostedMessage> NextPost(int passLimit = 1000) {
    PostedMessage message;
    for (int pass = 0; pass < passLimit; ++pass) {
      Pass();
      if (session.queue.TryPop(message)) {
        return message;
      }
    }
    return std::nullopt;
  }

  VirtualClock clock;
  LinkSession session;
};

struct Observed {
  std::vector<SpyPlatform::SentFrame> tries;
  std::vector<Clock::time_point> passes;  // when each pass ended
  std::optional<PostedMessage> notice;
  std::size_t noticePass = 0;
  std::size_t lastTryPass = 0;
  std::vector<std::int32_t> positions;  // distinct, in the order seen
  std::int32_t range = 0;
};

// Builds a command for a silent unit and runs the worker's passes until the
// window hears of the silence, sampling the bar's figures after each pass.
Observed RunUnanswered(SteppedLink& stepped, std::uint8_t command, std::uint16_t tries,
                       std::uint16_t interval) {
  LinkSession& session = stepped.session;
  Observed seen;
  const std::size_t before = session.spy.SentCount();
  EXPECT_TRUE(session.link.BuildCommand(command, tries, interval));
  PostedMessage message;
  const int passLimit = tries * (interval / static_cast<int>(SILENT_PASS.count()) + 2) + 10;
  for (int pass = 0; pass < passLimit && !seen.notice; ++pass) {
    const std::size_t sentBefore = session.spy.SentCount();
    stepped.Pass();
    seen.passes.push_back(stepped.clock.Now());
    if (session.spy.SentCount() != sentBefore) {
      seen.lastTryPass = seen.passes.size() - 1;
    }
    std::int32_t position = 0;
    session.link.GetProgress(position, seen.range);
    if (seen.positions.empty() || seen.positions.back() != position) {
      seen.positions.push_back(position);
    }
    if (session.queue.TryPop(message)) {
      seen.notice = message;
      seen.noticePass = seen.passes.size() - 1;
    }
  }
  const auto sent = session.spy.Sent();
  seen.tries.assign(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end());
  return seen;
}

// Every try the same frame, each TryGap after the one before; the notice in
// the second pass after the last try (the pass that finds no try left, then
// the one that posts), not another interval later.
void ExpectSchedule(const Observed& seen, std::uint8_t command, std::uint16_t tries, std::uint16_t interval) {
  ASSERT_TRUE(seen.notice) << "no notice of the silence";
  EXPECT_EQ(seen.notice->message, WM_BOOT_NO_RESPONSE);
  EXPECT_EQ(seen.notice->wParam, command);
  ASSERT_EQ(seen.tries.size(), tries);
  EXPECT_EQ(seen.tries[0].packet[0], command);
  for (std::size_t i = 1; i < seen.tries.size(); ++i) {
    EXPECT_EQ(seen.tries[i].packet, seen.tries[0].packet) << "try " << i + 1 << " sent another frame";
    EXPECT_EQ(seen.tries[i].at - seen.tries[0].at, static_cast<int>(i) * TryGap(interval)) << "try " << i + 1;
  }
  EXPECT_EQ(seen.noticePass, seen.lastTryPass + 2);
  EXPECT_EQ(seen.passes[seen.noticePass] - seen.tries.back().at, 2 * SILENT_PASS)
      << "no rest after the last try, one after each of the two passes";
}

TEST(LinkRetry, SilenceOnEachCommand) {
  HexFixture hex = SmallFirmware(30);
  SteppedLink stepped(SilentUnit());
  ASSERT_TRUE(stepped.session.link.LoadHexFile(hex.WriteFile("silence.hex").c_str()))
      << stepped.session.link.GetLoadFailure();
  ASSERT_TRUE(stepped.Attached());
  constexpr std::uint16_t kTries = 3;
  constexpr std::uint16_t kInterval = 500;
  for (const std::uint8_t command : {BOOTCMD_VERSION, BOOTCMD_ERASE, BOOTCMD_WRITE, BOOTCMD_CRC}) {
    SCOPED_TRACE(int{command});
    const Observed seen = RunUnanswered(stepped, command, kTries, kInterval);
    ExpectSchedule(seen, command, kTries, kInterval);
    if (command == BOOTCMD_WRITE) {
      // The first packet's records against the file's lines, while it is retried.
      EXPECT_EQ(seen.positions, (std::vector<std::int32_t>{11}));
      EXPECT_EQ(seen.range, hex.Records());
    } else {
      EXPECT_EQ(seen.positions, (std::vector<std::int32_t>{1, 2, 3}));
      EXPECT_EQ(seen.range, kTries);
    }
  }
}

// A try goes out at the first pass that finds its interval run out, and not
// at a pass that comes exactly at its end.
TEST(LinkRetry, EachTryAtTheFirstPassPastItsInterval) {
  struct Case {
    std::uint16_t interval;
    milliseconds gap;
  };
  const Case cases[] = {{1, 100ms}, {100, 201ms}, {101, 201ms}, {200, 201ms}, {202, 302ms}, {5000, 5049ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    ASSERT_EQ(TryGap(c.interval), c.gap);
    SteppedLink stepped(SilentUnit());
    ASSERT_TRUE(stepped.Attached());
    const Observed seen = RunUnanswered(stepped, BOOTCMD_ERASE, 3, c.interval);
    ExpectSchedule(seen, BOOTCMD_ERASE, 3, c.interval);
  }
}

TEST(LinkRetry, SilentBootloaderThroughTheVersionScheduleOfTheWindow) {
  SteppedLink stepped(SilentUnit());
  ASSERT_TRUE(stepped.Attached());
  const Observed seen = RunUnanswered(stepped, BOOTCMD_VERSION, 30, 200);
  ExpectSchedule(seen, BOOTCMD_VERSION, 30, 200);
  ASSERT_FALSE(seen.tries.empty());
  EXPECT_EQ(seen.passes[seen.noticePass] - seen.tries.front().at, 29 * 201ms + 202ms);
}

TEST(LinkRetry, AnswerBetweenTriesStopsThem) {
  VirtualUnitOptions options;
  options.faults.silentUntilRequest = 3;
  SteppedLink stepped(options);
  ASSERT_TRUE(stepped.Attached());
  LinkSession& session = stepped.session;
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 5, 300));
  const auto answer = stepped.NextPost();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->message, WM_BOOT_RESPONSE);
  EXPECT_EQ(answer->wParam, BOOTCMD_VERSION);
  const auto sent = session.spy.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].at - sent[0].at, 2 * TryGap(300));
  std::int32_t position = 0;
  std::int32_t range = 0;
  session.link.GetProgress(position, range);
  EXPECT_EQ(position, 5);
  EXPECT_EQ(range, 5);
  // Two intervals more: no further try, no notice.
  EXPECT_TRUE(stepped.QuietFor(700ms));
  EXPECT_EQ(session.spy.SentCount(), 3u);
}

TEST(LinkRetry, CorruptedAnswerIsRetried) {
  VirtualUnitOptions options;
  options.faults.corruptCrcEveryKthAnswer = 2;  // the erase's first answer
  SteppedLink stepped(options);
  ASSERT_TRUE(stepped.Attached());
  LinkSession& session = stepped.session;
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 30, 200));
  auto answer = stepped.NextPost();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->wParam, BOOTCMD_VERSION);
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_ERASE, 3, 300));
  answer = stepped.NextPost();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->message, WM_BOOT_RESPONSE);
  EXPECT_EQ(answer->wParam, BOOTCMD_ERASE);
  const auto erases = session.SentOf(BOOTCMD_ERASE);
  ASSERT_EQ(erases.size(), 2u);
  EXPECT_EQ(erases[1].at - erases[0].at, TryGap(300))
      << "the spoilt answer is not taken: the next try goes out";
  EXPECT_TRUE(stepped.QuietFor(400ms));
}

// Answers of a test's making, slipped in ahead of a unit that never answers.
class LinkIrregularAnswers : public ::testing::Test {
 protected:
  LinkIrregularAnswers() : stepped(SilentUnit()) {}
  void SetUp() override { ASSERT_TRUE(stepped.Attached()); }

  // Builds VERSION and runs the pass that sends its first try.
  void VersionSent() {
    const std::size_t before = session.spy.SentCount();
    ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 5, 300));
    stepped.Pass();
    ASSERT_EQ(session.spy.SentCount(), before + 1);
  }

  SteppedLink stepped;
  LinkSession& session = stepped.session;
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
  const auto notice = stepped.NextPost();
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
  const auto message = stepped.NextPost();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->wParam, BOOTCMD_VERSION);
  EXPECT_EQ(Bytes(message->payload.begin(), message->payload.begin() + message->payloadLength),
            (Bytes{2, 7}));
}

// A request is answered once: a second copy has no request left to answer.
TEST_F(LinkIrregularAnswers, RepeatedAnswerIsTakenOnce) {
  VersionSent();
  session.spy.Inject(Report(versionAnswer));
  const auto answer = stepped.NextPost();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->message, WM_BOOT_RESPONSE);
  session.spy.Inject(Report(versionAnswer));
  EXPECT_TRUE(stepped.QuietFor(500ms));
  EXPECT_EQ(session.spy.SentCount(), 1u);
}

// The unit's answer after the send counts: it is posted, or for a write
// packet the next one is armed.
void ExpectTakenAsTheAnswer(LinkSession& session, const std::array<std::uint8_t, 64>& answer,
                            std::uint8_t command) {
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

// An answer read after the build but before the request went out cannot be
// its answer: the request still goes out and waits for its own.
TEST(LinkRetry, AnswerBeforeTheRequestWentOutIsNotTaken) {
  HexFixture hex = SmallFirmware(21);
  SteppedLink stepped(SilentUnit());
  LinkSession& session = stepped.session;
  ASSERT_TRUE(session.link.LoadHexFile(hex.WriteFile("early.hex").c_str())) << session.link.GetLoadFailure();
  ASSERT_TRUE(stepped.Attached());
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
    ExpectTakenAsTheAnswer(session, answer, command);
  }
}

// An answer that was already waiting in the transport when a try went out,
// first try or retry, is not the try's answer: the send drains it. The
// unit's own answer after the send still counts.
TEST(LinkRetry, AnswerWaitingAtTheSendIsDrainedFirstTryAndRetryAlike) {
  HexFixture hex = SmallFirmware(21);
  SteppedLink stepped(SilentUnit());
  LinkSession& session = stepped.session;
  ASSERT_TRUE(session.link.LoadHexFile(hex.WriteFile("queued.hex").c_str())) << session.link.GetLoadFailure();
  ASSERT_TRUE(stepped.Attached());
  for (const std::uint8_t command : {BOOTCMD_VERSION, BOOTCMD_ERASE, BOOTCMD_WRITE, BOOTCMD_CRC}) {
    SCOPED_TRACE(int{command});
    const auto answer = Report(FramedPacket({command, 0x34, 0x12}));
    ASSERT_TRUE(session.link.BuildCommand(command, 3, 500));
    session.spy.Inject(answer);
    BootloaderLinkProbe::TransmitStep(session.link);
    ASSERT_EQ(BootloaderLinkProbe::TriesLeft(session.link), 2) << "the first try did not go out";
    BootloaderLinkProbe::ReceiveStep(session.link);
    EXPECT_EQ(session.queue.Size(), 0u) << "taken as the first try's answer";
    stepped.clock.Advance(501ms);
    session.spy.Inject(answer);
    BootloaderLinkProbe::TransmitStep(session.link);
    ASSERT_EQ(BootloaderLinkProbe::TriesLeft(session.link), 1) << "the retry did not go out";
    BootloaderLinkProbe::ReceiveStep(session.link);
    EXPECT_EQ(session.queue.Size(), 0u) << "taken as the retry's answer";
    ExpectTakenAsTheAnswer(session, answer, command);
  }
}

// A report that comes between the reports of a request, after any of them
// but the last, came before the request was out: stale, as one waiting at
// the send. A single drain, right before the last report, takes it; one that
// comes after the last report is the request's answer.
TEST(LinkRetry, AReportBetweenTheReportsOfARequestIsStale) {
  HexFixture hex = SmallFirmware(21);
  SteppedLink stepped(SilentUnit());
  LinkSession& session = stepped.session;
  ASSERT_TRUE(session.link.LoadHexFile(hex.WriteFile("between.hex").c_str()))
      << session.link.GetLoadFailure();
  ASSERT_TRUE(stepped.Attached());
  const auto answer = Report(FramedPacket({BOOTCMD_WRITE, 0x34, 0x12}));
  constexpr std::uint16_t TRIES = 20;
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_WRITE, TRIES, 500));
  const Bytes packet = BootloaderLinkProbe::TxFrame(session.link);
  const std::size_t reports = (packet.size() + 63) / 64;
  ASSERT_GE(reports, 3u) << "a request of one report has nothing between its reports";
  ASSERT_LT(reports, std::size_t{TRIES});
  for (std::size_t after = 1; after <= reports; ++after) {
    SCOPED_TRACE(after);
    stepped.clock.Advance(501ms);
    session.spy.InjectAfterReports(after, answer);
    const std::size_t callsBefore = session.spy.Calls().size();
    BootloaderLinkProbe::TransmitStep(session.link);
    const std::string calls = session.spy.Calls().substr(callsBefore);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 'W'), static_cast<std::ptrdiff_t>(reports));
    EXPECT_EQ(calls.find('D'), reports - 1) << calls << ": the drain is not right before the last report";
    EXPECT_EQ(calls.back(), 'W') << calls;
    BootloaderLinkProbe::ReceiveStep(session.link);
    const bool taken = BootloaderLinkProbe::TxFrame(session.link) != packet;
    EXPECT_EQ(taken, after == reports)
        << (taken ? "a stale report taken as the answer" : "the answer not taken");
  }
}

// A frame begun before the send is stale too: its rest, arriving after the
// send, must not become an answer, whether the report before the send held
// half of it, its SOH alone, or nothing (the rest alone, led by no SOH).
// Only a frame whose SOH comes after the send counts.
TEST_F(LinkIrregularAnswers, AFrameBegunBeforeTheSendIsNotCompletedAfterIt) {
  for (const std::size_t before : {versionAnswer.size() / 2, std::size_t{1}, std::size_t{0}}) {
    SCOPED_TRACE(before);
    ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 5, 300));
    const auto cut = versionAnswer.begin() + static_cast<std::ptrdiff_t>(before);
    if (before > 0) session.spy.Inject(Report(Bytes(versionAnswer.begin(), cut)));
    BootloaderLinkProbe::TransmitStep(session.link);
    const Bytes rest =
        before > 0 ? Bytes(cut, versionAnswer.end()) : Bytes(versionAnswer.begin() + 1, versionAnswer.end());
    session.spy.Inject(Report(rest));
    BootloaderLinkProbe::ReceiveStep(session.link);
    EXPECT_EQ(session.queue.Size(), 0u) << "the rest was taken as the answer";
    session.spy.Inject(Report(versionAnswer));
    BootloaderLinkProbe::ReceiveStep(session.link);
    PostedMessage message;
    EXPECT_TRUE(session.queue.WaitPop(message, 0ms)) << "the unit's whole answer after the send counts";
  }
}

// VERSION and CRC answers are read for two payload bytes; one that carries
// fewer is no answer, and the tries go on to the one that does.
TEST_F(LinkIrregularAnswers, AnAnswerShortOfItsPayloadIsNoAnswer) {
  HexFixture hex = SmallFirmware(21);
  ASSERT_TRUE(session.link.LoadHexFile(hex.WriteFile("short.hex").c_str())) << session.link.GetLoadFailure();
  for (const std::uint8_t command : {BOOTCMD_VERSION, BOOTCMD_CRC}) {
    SCOPED_TRACE(int{command});
    ASSERT_TRUE(session.link.BuildCommand(command, 3, 500));
    BootloaderLinkProbe::TransmitStep(session.link);
    for (const Bytes& shortAnswer : {Bytes{command}, Bytes{command, 10}}) {
      session.spy.Inject(Report(FramedPacket(shortAnswer)));
      BootloaderLinkProbe::ReceiveStep(session.link);
      EXPECT_EQ(session.queue.Size(), 0u) << shortAnswer.size() - 1 << " payload bytes";
    }
    EXPECT_EQ(BootloaderLinkProbe::TriesLeft(session.link), 2) << "the tries stopped";
    session.spy.Inject(Report(FramedPacket({command, 1, 10})));
    BootloaderLinkProbe::ReceiveStep(session.link);
    PostedMessage message;
    ASSERT_TRUE(session.queue.WaitPop(message, 0ms));
    EXPECT_EQ(message.payloadLength, 2u);
  }
}

TEST_F(LinkIrregularAnswers, ZeroTriesSendNothingAndStayQuiet) {
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_ERASE, 0, 100));
  EXPECT_TRUE(stepped.QuietFor(500ms));
  EXPECT_EQ(session.spy.SentCount(), 0u);
}

// The real worker thread, on real time: the answer is slipped in once the
// first try is out.
TEST(LinkWorker, RestartingTheWorkerOnlyRetargetsIt) {
  LinkSession session(SilentUnit());
  ASSERT_TRUE(session.Start());
  WindowMessageQueue other;
  session.link.StartWorker(other.Handle());
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 5, 300));
  const auto giveUp = Clock::now() + 5s;
  while (session.spy.SentCount() == 0 && Clock::now() < giveUp) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(session.spy.SentCount(), 1u);
  session.spy.Inject(Report(FramedPacket({BOOTCMD_VERSION, 2, 7})));
  PostedMessage message;
  ASSERT_TRUE(other.WaitPop(message, 2s));
  EXPECT_EQ(message.wParam, BOOTCMD_VERSION);
  EXPECT_EQ(session.queue.Size(), 0u);
}

// Step by step on the test's thread, so that the answer lands exactly
// between the raised no-answer flag and its notice.
TEST(LinkRetry, AnswerAfterTheLastTryDropsThePendingNotice) {
  HexFixture hex = SmallFirmware(21);
  SteppedLink stepped;
  LinkSession& session = stepped.session;
  ASSERT_TRUE(session.link.LoadHexFile(hex.WriteFile("late.hex").c_str())) << session.link.GetLoadFailure();
  ASSERT_TRUE(stepped.Attached());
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
  SteppedLink stepped(SilentUnit());
  LinkSession& session = stepped.session;
  ASSERT_TRUE(stepped.Attached());
  ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 3, 1));
  BootloaderLinkProbe::ReceiveStep(session.link);   // the read the build's wake-up ends
  BootloaderLinkProbe::TransmitStep(session.link);  // its first try; waiting for the next
  stepped.clock.Advance(5ms);                       // past the 1 ms interval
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

// A unit whose reads never run out by themselves within a test: every read
// waits up to a minute unless woken, and those that ran out are counted.
class LongReads final : public PlatformFront {
 public:
  explicit LongReads(IHidPlatform& unit) : PlatformFront(unit) {}
  int ReadsRunOut() const { return m_runOut; }

  int ReadReport(HidHandle handle, std::uint8_t* data64, int) override {
    const auto began = Clock::now();
    const int got = m_inner.ReadReport(handle, data64, LONG_READ_MS);
    if (got == 0 && Clock::now() - began >= milliseconds(LONG_READ_MS)) {
      ++m_runOut;
    }
    return got;
  }

 private:
  static constexpr int LONG_READ_MS = 60000;
  std::atomic<int> m_runOut{0};
};

// StopWorker cuts the worker's read short and joins it; it waits no read
// out. Stopping no worker, or one stopped already, does nothing.
TEST(LinkWorker, StopCutsTheWorkersReadShortAndJoinsIt) {
  VirtualUnit unit(SilentUnit());
  LongReads reads(unit);
  SpyPlatform spy(reads);
  WindowMessageQueue queue;
  CBootloaderLink link(spy);
  link.StopWorker();  // none runs yet

  link.OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, queue.Handle());
  ASSERT_EQ(link.IsAttached(), 1);
  link.StartWorker(queue.Handle());
  ASSERT_TRUE(link.BuildCommand(BOOTCMD_VERSION, 30, 50));
  const auto giveUp = Clock::now() + 5s;
  while (spy.SentCount() == 0 && Clock::now() < giveUp) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(spy.SentCount(), 1u) << "the first try goes out at the build's wake";
  // The worker now waits in its next read, which only a wake ends.
  link.StopWorker();
  EXPECT_EQ(reads.ReadsRunOut(), 0) << "the stop waited a read out";
  const std::size_t sent = spy.SentCount();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(spy.SentCount(), sent) << "a worker still runs";

  link.StopWorker();
  EXPECT_EQ(reads.ReadsRunOut(), 0);
}

}  // namespace
