// The line's logic through scripted hotplug events and listings, each plug's
// child a small script in place of kelvox-flash: what the tally counts.
#include "line/plugs/production_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/hid/fake_hid_platform.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each Wait hands on the next change, the listing changed with it.
class ScriptedChanges : public IHotplugEvents {
 public:
  struct Change {
    HotplugChange change;
    std::function<void()> listing;
  };
  std::deque<Change> changes;

  bool Start(std::string* /*why*/) override { return true; }
  HotplugWake Wait(Deadline /*deadline*/) override {
    if (changes.empty()) return HotplugWake::TimedOut;
    m_last = changes.front().change;
    changes.front().listing();
    changes.pop_front();
    return HotplugWake::Changed;
  }
  HotplugChange LastChange() const override { return m_last; }

 private:
  HotplugChange m_last;
};

// A view that keeps nothing: the tally is the line's.
class NoView : public UnitView {
 public:
  std::size_t Add(const BatchUnit& /*unit*/) override { return added++; }
  void UnitLine(std::size_t, std::string_view, bool) override {}
  void Changed(std::size_t, const BatchUnit&) override {}
  void Done(std::size_t, const BatchUnit&) override {}
  void Pulled(std::size_t) override {}
  void Line(std::string_view) override {}
  void Problem(std::string_view) override {}
  std::size_t added = 0;
};

HidInterfaceInfo UnitOn(const std::string& node, const std::string& port, const std::string& serial) {
  HidInterfaceInfo unit(node, KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID);
  unit.usbPort = port;
  unit.serialNumber = serial;
  return unit;
}

class ProductionLineTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("line-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A child that takes a moment and ends as a dead unit does.
    child = dir / "child";
    std::ofstream(child) << "#!/bin/sh\nsleep 0.3\nexit 74\n";
    fs::permissions(child, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  fs::path child;
};

// A unit plugged into a socket whose run still goes on waits for it; pulled
// before it could start, it is counted once, as is the unit that ran.
TEST_F(ProductionLineTest, AUnitPulledBeforeItsRunIsCountedOnce) {
  FakeHidPlatform platform;
  const HidInterfaceInfo first = UnitOn("/dev/hidraw1", "1-2", "K-1");
  const HidInterfaceInfo second = UnitOn("/dev/hidraw2", "1-2", "K-2");
  platform.interfaces = {first};
  ScriptedChanges events;
  NoView view;
  LineOptions options;
  FirmwareFacts release;
  release.sha256 = std::string(64, 'a');
  UnitBatch batch(options, (dir / "firmware.hex").string(), release, child.string(), view, nullptr);
  ProductionLine line(platform, events, batch, view);
  line.Start();
  ASSERT_EQ(line.Running(), 1U);

  events.changes.push_back(
      {{HotplugChange::Action::Added, second.path}, [&] { platform.interfaces.push_back(second); }});
  line.Step(0ms);
  events.changes.push_back(
      {{HotplugChange::Action::Removed, second.path}, [&] { platform.interfaces.pop_back(); }});
  line.Step(0ms);
  while (line.Running() > 0) line.Step(50ms);
  line.Step(0ms);
  const LineTally& tally = line.Counted();
  EXPECT_EQ(tally.flashed, 0U);
  EXPECT_EQ(tally.failed, 1U);
  EXPECT_EQ(tally.unplugged, 1U);
  EXPECT_EQ(view.added, 2U);
}

}  // namespace

namespace {

// A socket whose units failed three times in a row is held: the next unit
// plugged in there waits, said once, until the operator clears the socket.
TEST_F(ProductionLineTest, ASocketIsHeldAfterItsFailuresInARowUntilCleared) {
  FakeHidPlatform platform;
  ScriptedChanges events;
  NoView view;
  LineOptions options;
  FirmwareFacts release;
  release.sha256 = std::string(64, 'a');
  UnitBatch batch(options, (dir / "firmware.hex").string(), release, child.string(), view, nullptr);
  ProductionLine line(platform, events, batch, view, {0, 3});
  line.Start();
  // Four units one after another into socket 1-2, each pulled after its run.
  for (int plug = 1; plug <= 4; ++plug) {
    SCOPED_TRACE(plug);
    const HidInterfaceInfo unit =
        UnitOn("/dev/hidraw" + std::to_string(plug), "1-2", "K-" + std::to_string(plug));
    events.changes.push_back(
        {{HotplugChange::Action::Added, unit.path}, [&] { platform.interfaces = {unit}; }});
    line.Step(0ms);
    const bool held = plug == 4;
    EXPECT_EQ(line.Running(), held ? 0U : 1U);
    EXPECT_EQ(line.Sockets().count("1-2") != 0 && line.Sockets().at("1-2").held, held);
    while (line.Running() > 0) line.Step(50ms);
    line.Step(0ms);
    if (held) break;
    events.changes.push_back(
        {{HotplugChange::Action::Removed, unit.path}, [&] { platform.interfaces.clear(); }});
    line.Step(0ms);
  }
  EXPECT_EQ(line.Sockets().at("1-2").failed, 3U);
  EXPECT_EQ(line.Sockets().at("1-2").failedInRow, 3);
  // Cleared: the unit that waited there is flashed.
  line.Clear("1-2");
  EXPECT_FALSE(line.Sockets().at("1-2").held);
  EXPECT_EQ(line.Running(), 1U);
  while (line.Running() > 0) line.Step(50ms);
  line.Step(0ms);
  EXPECT_EQ(line.Counted().failed, 4U);
  EXPECT_EQ(line.Sockets().at("1-2").failedInRow, 1);
}

}  // namespace

namespace {

// A look at the children that would wait a minute ends as soon as a waker
// (a hotplug event's socket, a signal's descriptor) is readable, with a
// child still running: the line sees a new plug at once.
TEST_F(ProductionLineTest, ALookAtTheChildrenEndsAtAWaker) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UnitChildren children({}, std::chrono::minutes(5));
  const std::vector<std::string> arguments = {"-c", "sleep 30"};
  children.Start("/bin/sh", "sh", arguments);
  ASSERT_EQ(children.Running(), 1U);
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  const int wakers[] = {ends[0]};
  children.Pump(std::chrono::minutes(1), wakers);
  EXPECT_EQ(children.Running(), 1U);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace

namespace {

// A child that closed its streams before it ends is reaped as it ends, not at
// the next look: a look of 20 s sees its end within it.
TEST_F(ProductionLineTest, AChildThatClosedItsStreamsIsReapedAsItEnds) {
  std::size_t ended = 0;
  UnitChildren children({nullptr, nullptr, [&](std::size_t, const ChildEnd&) { ++ended; }},
                        std::chrono::minutes(5));
  const std::vector<std::string> arguments = {"-c", "exec 1>&- 2>&- 3>&-; sleep 0.3"};
  children.Start("/bin/sh", "sh", arguments);
  const auto begin = std::chrono::steady_clock::now();
  while (children.Running() > 0 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(60))
    children.Pump(std::chrono::seconds(20));
  EXPECT_EQ(ended, 1U);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

}  // namespace
