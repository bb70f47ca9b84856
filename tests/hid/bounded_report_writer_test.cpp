/*
 * Holds BoundedReportWriter against a fake device whose writes can be made to block, checking
 * outcomes, time-outs, whole frames, closing and the CPU it runs on. WriterFor ties the writer's
 * write and release callbacks to a GatedDevice; a test shuts the gate to keep a write inside the
 * device and opens it to let that write return. The writer calls the device from its own thread
 * while the test inspects it, so one mutex guards the device's state. The callbacks refer to the
 * device, so a test that shuts the gate has to open it and see the write return before the device
 * goes.
 */
#include "hid/bounded_report_writer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Time-outs generous enough never to be waited out by a healthy write, and a
// short one for the writes that are meant to be stuck.
constexpr auto LONG_TIMEOUT = 10s;
constexpr auto STUCK_TIMEOUT = 20ms;

// A device whose writes block while its gate is shut, as a unit that stops
// taking reports does.
class GatedDevice {
 public:
  bool Write(const std::uint8_t* report65) {
    std::unique_lock lock(m_mutex);
    // Recorded before the wait, so Reports() counts writes begun, not finished: a stuck write
    // already shows as 1.
    m_reports.emplace_back();
    std::copy(report65, report65 + 65, m_reports.back().begin());
    // The wait gives up the mutex, so a test can still call SetGate or Reports under a stuck
    // write. It has no time limit: only SetGate(true) ends it.
    m_changed.wait(lock, [&] { return m_open; });
    ++m_writesReturned;
    m_changed.notify_all();
    // Read after the gate opens, so a result set while a write is stuck decides that write's
    // outcome.
    return m_writeResult;
  }

  void Release() {
    const std::lock_guard lock(m_mutex);
    // A count rather than a flag, so that a second release fails the tests' comparison with 1.
    ++m_releases;
    m_changed.notify_all();
  }

  void SetGate(bool open) {
    const std::lock_guard lock(m_mutex);
    m_open = open;
    m_changed.notify_all();
  }
  void SetWriteResult(bool result) {
    const std::lock_guard lock(m_mutex);
    m_writeResult = result;
  }

  std::size_t Reports() {
    const std::lock_guard lock(m_mutex);
    return m_reports.size();
  }
  // Gives a copy, which stays valid once the lock is dropped and m_reports grows.
  std::array<std::uint8_t, 65> Report(std::size_t index) {
    const std::lock_guard lock(m_mutex);
    return m_reports.at(index);
  }
  int Releases() {
    const std::lock_guard lock(m_mutex);
    return m_releases;
  }
  // Returns at once if the release has already happened, and false if none comes within
  // LONG_TIMEOUT.
  bool WaitForRelease() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, LONG_TIMEOUT, [&] { return m_releases > 0; });
  }
  // The count runs over the device's whole life, not from this call.
  bool WaitForWritesReturned(int count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, LONG_TIMEOUT, [&] { return m_writesReturned >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = true;
  bool m_writeResult = true;
  int m_writesReturned = 0;
  int m_releases = 0;
  std::vector<std::array<std::uint8_t, 65>> m_reports;
};

std::shared_ptr<BoundedReportWriter> WriterFor(GatedDevice& device, std::chrono::milliseconds timeout) {
  return BoundedReportWriter::Create([&device](const std::uint8_t* r) { return device.Write(r); },
                                     [&device] { device.Release(); }, timeout);
}

// Byte 0 is always 0 and the other 64 carry the fill: Report(0x11) is 0x00, then 64 times 0x11.
std::array<std::uint8_t, 65> Report(std::uint8_t fill) {
  std::array<std::uint8_t, 65> report;
  report.fill(fill);
  report[0] = 0;
  return report;
}

TEST(BoundedReportWriter, PassesReportsAndOutcomesThrough) {
  GatedDevice device;
  const auto writer = WriterFor(device, LONG_TIMEOUT);
  const auto first = Report(0x11);
  const auto second = Report(0x22);

  EXPECT_TRUE(writer->Write(first.data()));
  device.SetWriteResult(false);
  EXPECT_FALSE(writer->Write(second.data()));
  ASSERT_EQ(device.Reports(), 2u);
  EXPECT_EQ(device.Report(0), first);
  EXPECT_EQ(device.Report(1), second);

  writer->Close();
  // Checked without waiting: with no write stuck, the release must have happened by the time Close
  // returns.
  EXPECT_EQ(device.Releases(), 1);
  EXPECT_FALSE(writer->Write(first.data())) << "a closed writer writes nothing";
  EXPECT_EQ(device.Reports(), 2u);
}

TEST(BoundedReportWriter, ClosingAWriterThatNeverWroteReleasesAtOnce) {
  GatedDevice device;
  const auto writer = WriterFor(device, LONG_TIMEOUT);
  writer->Close();
  EXPECT_EQ(device.Releases(), 1);
}

TEST(BoundedReportWriter, AStuckWriteTimesOutAndRefusesWritesUntilItReturns) {
  GatedDevice device;
  const auto writer = WriterFor(device, STUCK_TIMEOUT);
  const auto report = Report(0x33);

  device.SetGate(false);
  EXPECT_FALSE(writer->Write(report.data()));
  EXPECT_FALSE(writer->Write(report.data()));
  EXPECT_EQ(device.Reports(), 1u) << "the second report must not queue behind the stuck one";

  device.SetGate(true);
  ASSERT_TRUE(device.WaitForWritesReturned(1));
  // The writer takes the returned write's outcome a moment after it returns.
  const auto deadline = std::chrono::steady_clock::now() + LONG_TIMEOUT;
  bool written = false;
  while (!written && std::chrono::steady_clock::now() < deadline) {
    // A write may still be refused here, so it is tried again each millisecond; the deadline turns
    // a writer that never recovers into a failure instead of a hang.
    written = writer->Write(report.data());
    if (!written) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(written);
  writer->Close();
  EXPECT_EQ(device.Releases(), 1);
}

TEST(BoundedReportWriter, CloseUnderAStuckWriteReturnsAndReleasesOnceTheWriteReturns) {
  GatedDevice device;
  auto writer = WriterFor(device, STUCK_TIMEOUT);
  const auto report = Report(0x44);

  device.SetGate(false);
  EXPECT_FALSE(writer->Write(report.data()));
  // Close must not wait for the stuck write: the gate opens only further down, so waiting here
  // would hang the test.
  writer->Close();
  EXPECT_EQ(device.Releases(), 0) << "released under a write that still uses the device";
  // The test gives up its pointer with the write still stuck; the release must come all the same.
  writer.reset();

  device.SetGate(true);
  EXPECT_TRUE(device.WaitForRelease());
  EXPECT_EQ(device.Releases(), 1);
}

// Three reports of one frame, 0x51, 0x52, 0x53.
std::vector<std::uint8_t> Frame() {
  // The reports lie end to end, 3 * 65 = 195 bytes, with report i starting at byte 65 * i.
  std::vector<std::uint8_t> reports;
  for (std::uint8_t fill : {0x51, 0x52, 0x53}) {
    const auto report = Report(fill);
    reports.insert(reports.end(), report.begin(), report.end());
  }
  return reports;
}

TEST(BoundedReportWriter, AFrameGoesOverOnceWithItsBeforeReportRightBeforeEachReport) {
  GatedDevice device;
  const auto writer = WriterFor(device, LONG_TIMEOUT);
  const std::vector<std::uint8_t> frame = Frame();
  std::vector<std::size_t> writtenBefore;  // the reports written when each beforeReport ran
  std::vector<std::thread::id> threads;
  const BoundedReportWriter::BeforeReport before = [&] {
    writtenBefore.push_back(device.Reports());
    threads.push_back(std::this_thread::get_id());
  };
  EXPECT_TRUE(writer->WriteFrame(frame.data(), 3, before));
  // Each callback ran after the previous report reached the device and before its own did; running
  // all three up front would give 0, 0, 0.
  EXPECT_EQ(writtenBefore, (std::vector<std::size_t>{0, 1, 2}));
  ASSERT_EQ(device.Reports(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(device.Report(i), Report(static_cast<std::uint8_t>(0x51 + i))) << i;
  }
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_NE(threads[0], std::this_thread::get_id()) << "the frame is the writer thread's";
  EXPECT_EQ(threads[1], threads[0]);
  EXPECT_EQ(threads[2], threads[0]);

  // Only the last report's outcome counts.
  device.SetWriteResult(false);
  EXPECT_FALSE(writer->WriteFrame(frame.data(), 3, before));
  EXPECT_EQ(device.Reports(), 6u) << "a failed report stops none of the others";
  writer->Close();
  EXPECT_EQ(device.Releases(), 1);
}

TEST(BoundedReportWriter, AFrameStuckMidwayTimesOutWholeAndNothingMoreOfItRunsOnceGivenUp) {
  GatedDevice device;
  const auto writer = WriterFor(device, STUCK_TIMEOUT);
  const std::vector<std::uint8_t> frame = Frame();
  // Needed because WriteFrame can give up while the writer thread is still in the frame, so both
  // threads may touch the count.
  std::mutex mutex;
  int befores = 0;
  const BoundedReportWriter::BeforeReport before = [&] {
    const std::lock_guard lock(mutex);
    ++befores;
  };
  device.SetGate(false);
  EXPECT_FALSE(writer->WriteFrame(frame.data(), 3, before));
  EXPECT_EQ(device.Reports(), 1u) << "stuck in the first report";

  // A frame while the stuck one has not returned: refused at once, each of
  // its reports still with its beforeReport.
  EXPECT_FALSE(writer->WriteFrame(frame.data(), 3, before));
  {
    const std::lock_guard lock(mutex);
    // One from the stuck frame, whose first report never returned, and three from the refused
    // frame.
    EXPECT_EQ(befores, 4);
  }
  // With the gate open nothing holds back the two remaining reports, so a writer that carried on
  // would show up as 3 reports and 6 callbacks.
  device.SetGate(true);
  ASSERT_TRUE(device.WaitForWritesReturned(1));
  writer->Close();
  EXPECT_EQ(device.Reports(), 1u) << "no report of a frame given up is written after it";
  const std::lock_guard lock(mutex);
  EXPECT_EQ(befores, 4) << "nor its beforeReport run";
}

// The writer runs on the CPU its caller runs on, and follows the caller to
// another: each wakes the other where it already is.
TEST(BoundedReportWriter, TheWriterRunsWhereItsCallerRuns) {
  // Pinning to a CPU outside the allowed set fails, so the two CPUs are picked from this set and
  // need not be 0 and 1.
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  if (cpus.size() < 2) GTEST_SKIP() << "one CPU: nowhere else to run";
  std::vector<int> writtenOn;
  const auto writer = BoundedReportWriter::Create(
      [&writtenOn](const std::uint8_t*) {
        writtenOn.push_back(::sched_getcpu());
        return true;
      },
      [] {}, LONG_TIMEOUT);
  const auto report = Report(0x33);
  // On a thread of the test's own, so that its pinning ends with it.
  std::thread caller([&] {
    // Going back to the first CPU shows that the writer follows each time rather than moving once;
    // with CPUs 0 and 2 the writes must land on 0, 2, 0.
    for (const int cpu : {cpus[0], cpus[1], cpus[0]}) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      // A failure here leaves only the lambda; the comparison at the end then fails too, for want
      // of entries.
      ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
      EXPECT_TRUE(writer->Write(report.data()));
    }
  });
  caller.join();
  writer->Close();
  EXPECT_EQ(writtenOn, (std::vector<int>{cpus[0], cpus[1], cpus[0]}));
}

}  // namespace
