// The unit lock between processes: a second holder in another process is
// refused at once with the first one's PID, the lock goes with its holder
// (released, or killed), and a lock file planted in the shared directory
// cannot turn the lock against the files it points to.
#include "hid/unit_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "hid/hid_device.h"
#include "tests/hid/fake_hid_platform.h"
#include "tests/hid/unit_lock_holder.h"

namespace fs = std::filesystem;

namespace {

class UnitLockTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvox-unit-lock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // A plain file stands for a hidraw node: flock treats both alike.
    for (const char* name : {"hidraw3", "hidraw4"}) std::ofstream(dir / name).put('\0');
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Node(const char* name = "hidraw3") const { return (dir / name).string(); }
  std::string Read(const fs::path& path) const {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  fs::path dir;
};

struct HeldCase {
  const char* name;
  const char* heldNode;
  const char* heldPort;
  const char* node;
  const char* port;
  const char* unitName;  // as the refusal names the unit; empty: the node's path
};

void PrintTo(const HeldCase& c, std::ostream* os) {
  *os << c.name;
}

class SecondHolder : public UnitLockTest, public testing::WithParamInterface<HeldCase> {};

TEST_P(SecondHolder, IsRefusedAtOnceWithTheFirstHoldersPid) {
  const HeldCase& c = GetParam();
  UnitLockHolder first(dir.string(), Node(c.heldNode), c.heldPort);
  ASSERT_TRUE(first.Held()) << first.Said();

  UnitLock lock;
  UnitLockRefusal refusal;
  EXPECT_FALSE(UnitLock::Take(dir.string(), Node(c.node), c.port, lock, refusal));
  EXPECT_FALSE(lock.Holds());
  EXPECT_TRUE(refusal.busy) << refusal.error;
  EXPECT_EQ(refusal.holderPid, first.Pid());
  const std::string unit = *c.unitName != '\0' ? c.unitName : Node(c.node);
  EXPECT_EQ(refusal.Describe(),
            "the unit on " + unit + " is being updated by process " + std::to_string(first.Pid()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondHolder,
    testing::Values(HeldCase{"SameUnitOnAPort", "hidraw3", "1-2.3", "hidraw3", "1-2.3", "1-2.3"},
                    HeldCase{"SameUnitWithoutAPort", "hidraw3", "", "hidraw3", "", ""},
                    // The kernel gave the held unit's port a new node, as
                    // after a re-plug while its holder still runs.
                    HeldCase{"SamePortOtherNode", "hidraw3", "1-2.3", "hidraw4", "1-2.3", "1-2.3"},
                    // The node alone is held under another name (its port
                    // was not known to the holder): the node lock still counts.
                    HeldCase{"SameNodeOtherPortName", "hidraw3", "", "hidraw3", "1-2.3", "1-2.3"}),
    [](const testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

TEST_F(UnitLockTest, TheLockFileIsNamedAfterThePortHoldsTheHoldersPidAndStays) {
  {
    UnitLockHolder first(dir.string(), Node(), "1-2.3");
    ASSERT_TRUE(first.Held()) << first.Said();
    const fs::path file = dir / "kelvox-unit-port-1-2.3.lock";
    EXPECT_EQ(Read(file), std::to_string(first.Pid()) + "\n");
    EXPECT_EQ(
        fs::status(file).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  EXPECT_TRUE(fs::exists(dir / "kelvox-unit-port-1-2.3.lock")) << "a lock file was removed";
  EXPECT_EQ(UnitLockFileName("/dev/hidraw3", ""), "kelvox-unit-node-dev-hidraw3.lock");
  EXPECT_EQ(UnitLockFileName("/dev/hidraw3", "3-1.4.2"), "kelvox-unit-port-3-1.4.2.lock");
  EXPECT_EQ(UnitLockFileName("/dev/hidraw3", "../x y"), "kelvox-unit-port-..-x_y.lock");
}

TEST_F(UnitLockTest, ALockLetGoOrLeftByAKilledHolderIsFreeForTheNext) {
  UnitLock lock;
  UnitLockRefusal refusal;
  {
    UnitLockHolder released(dir.string(), Node(), "1-2.3");
    ASSERT_TRUE(released.Held()) << released.Said();
    released.LetGo();
    EXPECT_TRUE(UnitLock::Take(dir.string(), Node(), "1-2.3", lock, refusal)) << refusal.Describe();
    lock.Release();
  }
  UnitLockHolder killed(dir.string(), Node(), "1-2.3");
  ASSERT_TRUE(killed.Held()) << killed.Said();
  const std::string deadPid = std::to_string(killed.Pid()) + "\n";
  killed.Kill();
  // Its file is still there with its PID; only the kernel's lock counts.
  ASSERT_EQ(Read(dir / "kelvox-unit-port-1-2.3.lock"), deadPid);
  EXPECT_TRUE(UnitLock::Take(dir.string(), Node(), "1-2.3", lock, refusal)) << refusal.Describe();
  EXPECT_EQ(Read(dir / "kelvox-unit-port-1-2.3.lock"), std::to_string(::getpid()) + "\n");
  // And while this process holds it, another is refused.
  UnitLockHolder refused(dir.string(), Node(), "1-2.3");
  EXPECT_EQ(refused.Said(),
            "refused: the unit on 1-2.3 is being updated by process " + std::to_string(::getpid()));
}

// Another user of the shared directory may plant a name before the first
// lock: it is refused, and what it points to is neither made nor changed.
TEST_F(UnitLockTest, APlantedLinkOrFifoAtTheLockFileIsRefusedWithoutWaiting) {
  const fs::path victim = dir / "victim";
  fs::create_symlink(victim, dir / UnitLockFileName(Node(), "1-1"));
  ASSERT_EQ(::mkfifo((dir / UnitLockFileName(Node(), "1-2")).c_str(), 0644), 0);
  for (const char* port : {"1-1", "1-2"}) {
    SCOPED_TRACE(port);
    UnitLock lock;
    UnitLockRefusal refusal;
    EXPECT_FALSE(UnitLock::Take(dir.string(), Node(), port, lock, refusal));
    EXPECT_FALSE(refusal.busy);
    EXPECT_THAT(refusal.error,
                testing::StartsWith("lock file " + (dir / UnitLockFileName(Node(), port)).string()));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
}

// Through the transport: the lock is taken before the unit is opened, held
// while it is open, and let go at CloseDevice.
TEST_F(UnitLockTest, TheTransportHoldsTheUnitFromOpenToClose) {
  FakeHidPlatform platform;
  platform.lockDirectory = dir.string();
  HidInterfaceInfo unit(Node(), 0x1209, 0x4B58);
  unit.usbPort = "1-2.3";
  platform.interfaces = {unit};
  CHidDevice device(platform);
  platform.calls.clear();
  ASSERT_EQ(device.OpenDevice(0x1209, 0x4B58), 1);
  EXPECT_THAT(platform.calls,
              testing::ElementsAre("Enumerate", "LockUnit", "Open " + Node(), "Open " + Node()));
  {
    UnitLockHolder second(dir.string(), Node(), "1-2.3");
    EXPECT_EQ(second.Said(),
              "refused: the unit on 1-2.3 is being updated by process " + std::to_string(::getpid()));
  }
  device.CloseDevice();
  UnitLockHolder next(dir.string(), Node(), "1-2.3");
  EXPECT_TRUE(next.Held()) << next.Said();

  // The other way round: this transport is refused before it opens anything.
  platform.calls.clear();
  EXPECT_EQ(device.OpenDevice(0x1209, 0x4B58), 0);
  EXPECT_EQ(device.GetOpenOutcome(), HidOpenOutcome::UnitBusy);
  EXPECT_EQ(device.GetOpenError(),
            "the unit on 1-2.3 is being updated by process " + std::to_string(next.Pid()));
  EXPECT_EQ(device.GetRefusedPath(), Node());
  EXPECT_THAT(platform.calls, testing::ElementsAre("Enumerate", "LockUnit")) << "the unit was opened";
}

// With several units on the bench the first that opens is used, as ever: one
// that another process holds is passed over.
TEST_F(UnitLockTest, AUnitHeldElsewhereIsPassedOverForAFreeOne) {
  FakeHidPlatform platform;
  platform.lockDirectory = dir.string();
  platform.interfaces = {{Node("hidraw3"), 0x1209, 0x4B58}, {Node("hidraw4"), 0x1209, 0x4B58}};
  UnitLockHolder other(dir.string(), Node("hidraw3"));
  ASSERT_TRUE(other.Held()) << other.Said();
  CHidDevice device(platform);
  EXPECT_EQ(device.OpenDevice(0x1209, 0x4B58), 1);
  EXPECT_EQ(device.GetOpenedPath(), Node("hidraw4"));
  EXPECT_EQ(device.GetUnitsFound(), 2);
}

}  // namespace
