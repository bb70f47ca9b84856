#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "link_session.h"

namespace {

// Short sessions against units with random faults while the window's side
// builds commands at any moment, retargets the worker and polls progress from
// a second thread. Run under ThreadSanitizer, this is the race check.
TEST(LinkStress, RandomFaultsAndCommandsAtAnyMoment) {
  const HexFixture hex = SmallFirmware(40);
  const std::string path = hex.WriteFile("stress.hex");
  std::mt19937 random(20261222);
  auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    VirtualUnitOptions options;
    options.faults.dropEveryKthAnswer = pick(0, 1) * pick(2, 4);
    options.faults.corruptCrcEveryKthAnswer = pick(0, 1) * pick(2, 4);
    options.faults.answerTwice = pick(0, 1) == 1;
    options.faults.answerDelay = std::chrono::milliseconds(pick(0, 1) * pick(1, 30));
    LinkSession session(options);
    WindowMessageQueue other;
    ASSERT_TRUE(session.link.LoadHexFile(path.c_str())) << session.link.GetLoadFailure();
    ASSERT_TRUE(session.Start());

    std::atomic<bool> done{false};
    std::thread poller([&] {
      while (!done) {
        std::int32_t position = 0;
        std::int32_t range = 0;
        session.link.GetProgress(position, range);
        EXPECT_GE(position, 0);
        EXPECT_LE(position, range);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const auto until = std::chrono::steady_clock::now() + 500ms;
    PostedMessage message;
    while (std::chrono::steady_clock::now() < until) {
      switch (pick(0, 5)) {
        case 0:
          session.link.StartWorker(pick(0, 1) == 0 ? session.queue.Handle() : other.Handle());
          break;
        case 1:
          session.link.GetImageCrc();
          break;
        default:
          session.link.BuildCommand(static_cast<std::uint8_t>(pick(0, 4)),
                                    static_cast<std::uint16_t>(pick(0, 4)),
                                    static_cast<std::uint16_t>(pick(5, 40)));
          break;
      }
      while (session.queue.TryPop(message) || other.TryPop(message)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 8)));
    }
    done = true;
    poller.join();

    // Let late answers, and a write phase that a late write answer carries
    // on, run out before the link is checked.
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    std::size_t sent = 0;
    do {
      sent = session.spy.SentCount();
      std::this_thread::sleep_for(300ms);
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the link never went quiet";
    } while (session.spy.SentCount() != sent);

    // The link still works after all that: a version request gets through.
    session.link.StartWorker(session.queue.Handle());
    while (session.queue.TryPop(message) || other.TryPop(message)) {
    }
    ASSERT_TRUE(session.link.BuildCommand(BOOTCMD_VERSION, 30, 50));
    bool answered = false;
    while (!answered && session.queue.WaitPop(message, 5s)) {
      answered = message.message == WM_BOOT_RESPONSE && message.wParam == BOOTCMD_VERSION;
    }
    EXPECT_TRUE(answered);
  }
}

}  // namespace
