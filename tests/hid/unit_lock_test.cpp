// The unit lock between processes: a second holder in another process is
// refused at once with the first one's PID, the lock goes with its holder
// (released, or killed), nothing planted at the lock file's name is written,
// truncated or followed, and a user who cannot open the unit can neither hold
// nor block it, whatever the state of /run/lock or the environment.
#include "hid/unit_lock.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "hid/hid_device.h"
#include "tests/hid/fake_hid_platform.h"
#include "tests/hid/unit_lock_holder.h"
#include "tests/support/other_user.h"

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

TEST_F(UnitLockTest, TheLockFileIsNamedAfterThePortOpenToTheFoldersGroupHoldsNothingAndStays) {
  const fs::path file = dir / "kelvox-unit-port-1-2.3.lock";
  {
    UnitLockHolder first(dir.string(), Node(), "1-2.3");
    ASSERT_TRUE(first.Held()) << first.Said();
    EXPECT_EQ(fs::file_size(file), 0u) << "something was written into the lock file";
    EXPECT_EQ(
        fs::status(file).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
  }
  EXPECT_TRUE(fs::exists(file)) << "a lock file was removed";
  EXPECT_EQ(UnitLockFileName("3-1.4.2"), "kelvox-unit-port-3-1.4.2.lock");
  EXPECT_EQ(UnitLockFileName("../x y"), "kelvox-unit-port-..-x_y.lock");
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
  killed.Kill();
  // Its file is still there; only the kernel's lock counts.
  ASSERT_TRUE(fs::exists(dir / "kelvox-unit-port-1-2.3.lock"));
  EXPECT_TRUE(UnitLock::Take(dir.string(), Node(), "1-2.3", lock, refusal)) << refusal.Describe();
  // And while this process holds it, another is refused.
  UnitLockHolder refused(dir.string(), Node(), "1-2.3");
  EXPECT_EQ(refused.Said(),
            "refused: the unit on 1-2.3 is being updated by process " + std::to_string(::getpid()));
}

// What a user of the lock folder may plant at a lock file's name before the
// first lock: it is refused without waiting, and neither it nor what it
// points to is made, written, truncated or followed.
TEST_F(UnitLockTest, ANamePlantedAtTheLockFileIsRefusedWithoutWaitingAndNothingIsWritten) {
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "root's own";
  fs::create_symlink(dir / "made", dir / UnitLockFileName("1-1"));
  fs::create_symlink(victim, dir / UnitLockFileName("1-2"));
  ASSERT_EQ(::mkfifo((dir / UnitLockFileName("1-3")).c_str(), 0644), 0);
  fs::create_hard_link(victim, dir / UnitLockFileName("1-4"));
  fs::create_directory(dir / UnitLockFileName("1-5"));
  for (const char* port : {"1-1", "1-2", "1-3", "1-4", "1-5"}) {
    SCOPED_TRACE(port);
    UnitLock lock;
    UnitLockRefusal refusal;
    EXPECT_FALSE(UnitLock::Take(dir.string(), Node(), port, lock, refusal));
    EXPECT_FALSE(refusal.busy);
    EXPECT_THAT(refusal.error, testing::StartsWith("lock file " + (dir / UnitLockFileName(port)).string()));
    EXPECT_EQ(Read(victim), "root's own");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "made")));
}

// The folders and nodes of a bench: the unit's node and the lock folder for
// root alone, and a world-writable sticky folder as /run/lock.
class OtherUserLockTest : public UnitLockTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
    UnitLockTest::SetUp();
    fs::permissions(dir, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    locks = dir / "locks";
    shared = dir / "shared";
    fs::create_directory(locks);
    fs::permissions(locks, fs::perms::owner_all | fs::perms::group_all);
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::permissions(Node(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write);
  }

  fs::path locks;
  fs::path shared;
};

// Another user, who cannot open the unit, holds or plants what they can:
// the old lock files' names in a /run/lock of everyone's, links, a FIFO and
// a folder there, and tries the unit's node and the lock folder. The
// update takes its hold as if they were not there.
TEST_F(OtherUserLockTest, AUserWhoCannotOpenTheUnitCanNeitherHoldNorBlockIt) {
  const std::string node = Node();
  const fs::path lockFolder = locks;
  const fs::path runLock = shared;
  OtherUserProcess other([&] {
    const bool shutOut =
        ::open(node.c_str(), O_RDONLY) < 0 && errno == EACCES &&
        ::open((lockFolder / UnitLockFileName("1-2.3")).c_str(), O_RDONLY | O_CREAT, 0666) < 0 &&
        errno == EACCES;
    const int held = ::open((runLock / UnitLockFileName("1-2.3")).c_str(), O_RDWR | O_CREAT, 0666);
    const int node3 = ::open((runLock / "kelvox-unit-node-dev-hidraw3.lock").c_str(), O_RDWR | O_CREAT, 0600);
    return shutOut && held >= 0 && node3 >= 0 && ::flock(held, LOCK_EX) == 0 &&
           ::flock(node3, LOCK_EX) == 0 &&
           ::symlink(node.c_str(), (runLock / "kelvox-unit-port-1-2.4.lock").c_str()) == 0 &&
           ::mkfifo((runLock / "kelvox-unit-port-1-2.5.lock").c_str(), 0666) == 0 &&
           ::mkdir((runLock / "kelvox-unit-port-1-2.6.lock").c_str(), 0777) == 0;
  });
  ASSERT_TRUE(other.Done());
  for (const char* port : {"1-2.3", "1-2.4", "1-2.5", "1-2.6", ""}) {
    SCOPED_TRACE(port);
    UnitLock lock;
    UnitLockRefusal refusal;
    EXPECT_TRUE(UnitLock::Take(locks.string(), Node(), port, lock, refusal)) << refusal.Describe();
  }
}

// A unit's user of another account holds the unit: its update is refused as
// busy, naming the holder and the lock, never as a unit that did not open.
TEST_F(OtherUserLockTest, AnotherUsersHoldNamesTheHolderAndTheLock) {
  ASSERT_EQ(::chown(Node().c_str(), OTHER_UID, OTHER_GID), 0);
  const std::string node = Node();
  OtherUserProcess other([&] {
    const int fd = ::open(node.c_str(), O_RDONLY);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  });
  ASSERT_TRUE(other.Done());
  UnitLock lock;
  UnitLockRefusal refusal;
  EXPECT_FALSE(UnitLock::Take(locks.string(), Node(), "1-2.3", lock, refusal));
  EXPECT_TRUE(refusal.busy) << refusal.error;
  EXPECT_EQ(refusal.Describe(), "the unit on 1-2.3 is being updated by process " +
                                    std::to_string(other.Pid()) + " of user nobody (it holds " + Node() +
                                    ")");

  FakeHidPlatform platform;
  platform.lockDirectory = locks.string();
  HidInterfaceInfo unit(Node(), 0x1209, 0x4B58);
  unit.usbPort = "1-2.3";
  platform.interfaces = {unit};
  CHidDevice device(platform);
  EXPECT_EQ(device.OpenDevice(0x1209, 0x4B58), 0);
  EXPECT_EQ(device.GetOpenOutcome(), HidOpenOutcome::UnitBusy);
}

// Every process locks the same things whatever its environment: the lock
// folder is one fixed place, whatever $XDG_RUNTIME_DIR says and whether
// /run/lock can be written; where a user may not enter the folder, or it is
// missing, the node's lock still keeps a second holder out.
TEST_F(OtherUserLockTest, EveryProcessLocksTheSameWhateverItsEnvironmentOrRunLock) {
  const std::string fixed = UnitLockDirectory();
  EXPECT_EQ(fixed, "/run/kelvox-updater");
  UnitLock held;
  UnitLockRefusal refusal;
  ASSERT_TRUE(UnitLock::Take(locks.string(), Node(), "1-2.3", held, refusal)) << refusal.Describe();
  // A second process of another environment, with /run/lock read-only in a
  // mount namespace of its own, finds the same folder and the unit held.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("XDG_RUNTIME_DIR", "/tmp", 1);  // NOLINT(concurrency-mt-unsafe): a forked child, one thread
    const bool readOnly =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("/run/lock", "/run/lock", nullptr, MS_BIND, nullptr) == 0 &&
        ::mount("none", "/run/lock", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0 &&
        ::access("/run/lock", W_OK) != 0;
    UnitLock second;
    UnitLockRefusal secondRefusal;
    const bool same = UnitLockDirectory() == fixed &&
                      !UnitLock::Take(locks.string(), Node("hidraw4"), "1-2.3", second, secondRefusal) &&
                      secondRefusal.busy &&
                      secondRefusal.lock == (locks / UnitLockFileName("1-2.3")).string();
    ::_exit(!readOnly ? 2 : same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 2 ? "/run/lock could not be made read-only"
                                                                 : "another lock was taken");
  held.Release();

  // A user of the unit outside the folder's group holds the node alone...
  ASSERT_EQ(::chown(Node().c_str(), OTHER_UID, OTHER_GID), 0);
  const std::string lockFolder = locks.string();
  const std::string node = Node();
  OtherUserProcess outside([&] {
    UnitLockRefusal outsideRefusal;
    static UnitLock kept;
    return UnitLock::Take(lockFolder, node, "1-2.3", kept, outsideRefusal);
  });
  ASSERT_TRUE(outside.Done());
  // ...and keeps root out, as a missing folder would leave the node's lock to do.
  for (const fs::path& folder : {locks, dir / "missing"}) {
    UnitLock lock;
    UnitLockRefusal refusal;
    EXPECT_FALSE(UnitLock::Take(folder.string(), Node(), "1-2.3", lock, refusal));
    EXPECT_TRUE(refusal.busy) << refusal.error;
    EXPECT_EQ(refusal.holderPid, outside.Pid());
  }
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
