// The USB port path read from a sysfs tree laid out as the kernel lays it out.
#include "hid/usb_port_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A fake /sys with a hub chain (1-2, then 1-2.3), a unit on each, and a uhid
// device with no USB parent. Each hidraw node is reached as in sysfs: the
// class link, then the node's device link to its HID device.
class UsbPortPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvox-sysfs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    const fs::path bus = root / "devices/pci0000:00/0000:00:14.0/usb1";
    UsbDevice(bus);
    UsbDevice(bus / "1-2");
    UsbDevice(bus / "1-2/1-2.3");
    Node("hidraw3", bus / "1-2/1-2.3/1-2.3:1.0/0003:1234:5678.0001");
    Node("hidraw2", bus / "1-2/1-2:1.0/0003:1234:5678.0003");
    Node("hidraw4", root / "devices/virtual/misc/uhid/0003:1234:5678.0002");
  }
  void TearDown() override { fs::remove_all(root); }

  static void UsbDevice(const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream(dir / "busnum") << "1\n";
    std::ofstream(dir / "devpath") << dir.filename().string() << '\n';
  }
  void Node(const std::string& name, const fs::path& hidDevice) {
    const fs::path node = hidDevice / "hidraw" / name;
    fs::create_directories(node);
    fs::create_directories(root / "class/hidraw");
    fs::create_directory_symlink(fs::relative(node, root / "class/hidraw"), root / "class/hidraw" / name);
    fs::create_directory_symlink(fs::relative(hidDevice, node), node / "device");
  }

  fs::path root;
};

TEST_F(UsbPortPathTest, IsTheNameOfTheNearestUsbDeviceAboveTheNodeAndNoneForAUhidOne) {
  const struct {
    const char* node;
    const char* port;
    bool uhid;
  } cases[] = {
      {"/dev/hidraw3", "1-2.3", false},  // behind a hub
      {"/dev/hidraw2", "1-2", false},    // on the hub's own port
      {"/dev/hidraw4", "", true},        // uhid: no USB parent
      {"/dev/hidraw9", "", false},       // not in sysfs
      {"/dev/sda", "", false},           // not a hidraw node
      {"virtual:kelvox-unit", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(UsbPortPath(root.string(), c.node), c.port);
    EXPECT_EQ(IsUhidNode(root.string(), c.node), c.uhid);
  }
}

TEST_F(UsbPortPathTest, IsEmptyWithoutASysfs) {
  EXPECT_EQ(UsbPortPath((root / "absent").string(), "/dev/hidraw3"), "");
  EXPECT_FALSE(IsUhidNode((root / "absent").string(), "/dev/hidraw4"));
}

}  // namespace
