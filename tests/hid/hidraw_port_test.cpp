// The hidraw port over a socket pair in packet mode, whose far end plays the
// unit: reports keep their bounds there as they do on a hidraw node, and a far
// end that stops reading fills up as a unit that stops taking reports does.
#include "hid/hidraw_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int LONG_WAIT_MS = 10000;  // only ever waited out when broken
constexpr auto WRITE_TIMEOUT = 20ms;

// Holds both ends of the socket pair: the port takes over fds[0], and the pair itself closes only
// the unit's end, after the port is gone.
struct Pair {
  explicit Pair(HidrawPort::Writes writes = HidrawPort::Writes::Direct) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    // Only the port's end is non-blocking; the test's own reads and writes on the unit's end may
    // block.
    EXPECT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    port = HidrawPort::Create(fds[0], writes, WRITE_TIMEOUT);
    unit = fds[1];
  }
  ~Pair() {
    port.reset();
    ::close(unit);
  }
  // A copy would close the unit's descriptor a second time.
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;

  void Send(std::uint8_t fill) {
    std::array<std::uint8_t, 64> report;
    report.fill(fill);
    EXPECT_EQ(::write(unit, report.data(), report.size()), 64);
  }
  int Read(int timeoutMs) { return port->Read(buffer.data(), buffer.size(), timeoutMs); }
  int Drain(int timeoutMs) { return port->Drain(buffer.data(), buffer.size(), timeoutMs); }

  std::shared_ptr<HidrawPort> port;
  int unit = -1;
  // One byte more than a report, so a count of 64 comes from the report's bounds and not from a
  // full buffer.
  std::array<std::uint8_t, 65> buffer{};
};

TEST(HidrawPort, AReadEndsOnAReportTheTimeOutOrAWake) {
  const struct {
    const char* name;
    int timeoutMs;
    bool reportQueued;
    bool wokenBefore;
    int expected;
    bool reportLeft;  // for the read after it
  } cases[] = {
      {"a queued report", LONG_WAIT_MS, true, false, 64, false},
      {"woken before: the report waits", LONG_WAIT_MS, true, true, 0, true},
      {"woken before a silent unit", LONG_WAIT_MS, false, true, 0, false},
      {"silence waits out the time-out", 30, false, false, 0, false},
      {"a zero time-out takes a queued report", 0, true, false, 64, false},
      {"a negative time-out does not wait", -1, false, false, 0, false},
  };
  for (const auto& c : cases) {
    Pair pair;
    if (c.reportQueued) pair.Send(0x5A);
    if (c.wokenBefore) pair.port->Wake();
    const auto start = Clock::now();
    EXPECT_EQ(pair.Read(c.timeoutMs), c.expected) << c.name;
    const auto waited = Clock::now() - start;
    // Only silence has to last the full time-out; a read that was woken or got a report may end
    // early. For the time-out of -1 the bound is met by any wait.
    if (c.expected == 0 && !c.wokenBefore) {
      EXPECT_GE(waited, std::chrono::milliseconds(c.timeoutMs)) << c.name;
    }
    EXPECT_LT(waited, std::chrono::milliseconds(LONG_WAIT_MS / 2)) << c.name;
    // Reads without waiting. In the case woken with a report queued, the first read gave 0 and
    // this one gives 64: the report was kept and the wake used up.
    EXPECT_EQ(pair.Read(0), c.reportLeft ? 64 : 0) << c.name << ": the wake is taken by one read";
  }
}

TEST(HidrawPort, AWakeFromAnotherThreadEndsAWaitingRead) {
  Pair pair;
  int result = -1;
  std::thread reader([&] { result = pair.Read(LONG_WAIT_MS); });
  std::this_thread::sleep_for(50ms);  // the read is surely waiting by now
  const auto woken = Clock::now();
  pair.port->Wake();
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_LT(Clock::now() - woken, std::chrono::milliseconds(LONG_WAIT_MS / 2));
}

TEST(HidrawPort, ADrainTakesWhatIsQueuedOrComesInItsTimeAndLeavesTheWake) {
  Pair pair;
  // Stays pending through all the drains below, which must neither stop at it nor use it up.
  pair.port->Wake();
  EXPECT_EQ(pair.Drain(0), 0) << "nothing queued";
  pair.Send(0x11);
  pair.Send(0x22);
  EXPECT_EQ(pair.Drain(0), 64);
  EXPECT_EQ(pair.buffer[0], 0x11);
  EXPECT_EQ(pair.Drain(0), 64);
  EXPECT_EQ(pair.buffer[0], 0x22);
  std::thread unit([&] {
    std::this_thread::sleep_for(20ms);
    pair.Send(0x33);
  });
  // The report is sent about 20 ms after the thread starts, so the drain has to wait for it in
  // spite of the pending wake.
  EXPECT_EQ(pair.Drain(LONG_WAIT_MS), 64) << "a report that comes within the drain's time";
  unit.join();
  pair.Send(0x44);
  // 0x44 is already queued, so only the wake left over from the start can make this read return 0;
  // the next read then gets the report.
  EXPECT_EQ(pair.Read(LONG_WAIT_MS), 0) << "the wake is left to the read";
  EXPECT_EQ(pair.Read(LONG_WAIT_MS), 64);
}

TEST(HidrawPort, WritesReachTheUnitWholeAndAUnitThatStopsReadingCostsATimeOutPerReport) {
  // Both ways of writing must keep the same promises.
  for (const HidrawPort::Writes writes : {HidrawPort::Writes::Direct, HidrawPort::Writes::Bounded}) {
    Pair pair(writes);
    std::array<std::uint8_t, 65> report;
    report.fill(0x6B);
    // The report number, which the port passes on: the far end receives 65 bytes, not 64.
    report[0] = 0;
    ASSERT_TRUE(pair.port->Write(report.data()));
    // One byte longer than the report, so a packet that is too long would be counted as 66 instead
    // of being cut to fit.
    std::array<std::uint8_t, 66> got{};
    ASSERT_EQ(::read(pair.unit, got.data(), got.size()), 65);
    EXPECT_TRUE(std::equal(report.begin(), report.end(), got.begin()));

    // The unit reads no more: the writes go on until its queue is full.
    bool refused = false;
    Clock::duration longest{};
    // The bound ends the test should no write ever be refused.
    for (int i = 0; i < 100000 && !refused; ++i) {
      const auto start = Clock::now();
      refused = !pair.port->Write(report.data());
      longest = std::max(longest, Clock::now() - start);
    }
    EXPECT_TRUE(refused);
    // Measures the slowest single write, including the refused one, so a write that hangs far
    // beyond its 20 ms time-out fails here.
    EXPECT_LT(longest, std::chrono::milliseconds(LONG_WAIT_MS / 2));
  }
}

}  // namespace
