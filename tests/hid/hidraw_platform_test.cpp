// The hidraw filling where it runs without a unit.
#include "hid/hidraw_platform.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "hid/default_hid_platform.h"

namespace {

// Runs the platform against the host itself, so the first test has to hold whatever is plugged in:
// with no interfaces listed its loop checks nothing and it still passes.
TEST(HidrawPlatform, EnumeratesThePresentInterfacesWithTheirPaths) {
  const auto platform = CreateDefaultHidPlatform();
  ASSERT_TRUE(platform->IsAvailable());
  for (const HidInterfaceInfo& hidInterface : platform->Enumerate()) EXPECT_FALSE(hidInterface.path.empty());
}

TEST(HidrawPlatform, AFailedOpenCarriesTheSystemsReason) {
  struct Case {
    const char* path;
    const char* reason;
  };
  HidrawPlatform platform;
  // /dev/null exists and is no directory, so its reason is the platform's own text where the first
  // two are the system's error texts.
  for (const Case& c : {Case{"/dev/kelvox-no-such-node", "No such file or directory"},
                        Case{"/", "Is a directory"}, Case{"/dev/null", "not a HID device"}}) {
    std::string why;
    EXPECT_EQ(platform.Open(c.path, &why), HID_NO_HANDLE) << c.path;
    EXPECT_EQ(why, c.reason) << c.path;
  }
  EXPECT_EQ(platform.Open("/dev/kelvox-no-such-node", nullptr), HID_NO_HANDLE);
}

TEST(HidrawPlatform, HandlesThatAreNotOpenFailQuietly) {
  HidrawPlatform platform;
  // One byte longer than the read buffer, as a hidraw write starts with the report number.
  std::array<std::uint8_t, 65> report{};
  std::array<std::uint8_t, 64> data{};
  for (HidHandle handle : {HID_NO_HANDLE, HidHandle{12345}}) {
    EXPECT_FALSE(platform.WriteReport(handle, report.data()));
    EXPECT_EQ(platform.ReadReport(handle, data.data(), 1), 0);
    platform.Close(handle);
  }
}

}  // namespace
