// What the listing takes from a HID device's uevent, and the text it keeps.
#include "hid/hidraw_listing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HidrawListing, AUeventGivesTheIdsNameAndSerialOfADeviceOnAListedBus) {
  struct Case {
    const char* uevent;
    bool listed;
    unsigned bus;
    std::uint16_t vendor;
    std::uint16_t product;
    const char* name;
    const char* uniq;
  };
  const Case cases[] = {
      {"DRIVER=hid-generic\nHID_ID=0003:00001209:00004B58\nHID_NAME=Kelvox Unit\nHID_PHYS=usb-1/input0\n"
       "HID_UNIQ=K-0001\nMODALIAS=hid:b0003g0001v00001209p00004B58\n",
       true, 0x03, 0x1209, 0x4B58, "Kelvox Unit", "K-0001"},
      {"HID_ID=0005:0000046D:0000B01A\nHID_NAME=Pad\nHID_UNIQ=\n", true, 0x05, 0x046D, 0xB01A, "Pad", ""},
      {"HID_ID=0018:000004F3:00000001\nHID_NAME=Touch\nHID_UNIQ=\n", true, 0x18, 0x04F3, 0x0001, "Touch", ""},
      // Only the last four digits of an id count, as USB's ids are 16 bits.
      {"HID_ID=0003:000F1209:00014B58\nHID_NAME=n\nHID_UNIQ=s", true, 0x03, 0x1209, 0x4B58, "n", "s"},
      // A bus that is not listed (virtual, here), and a uevent lacking one of the three.
      {"HID_ID=0006:00001209:00004B58\nHID_NAME=n\nHID_UNIQ=s\n", false, 0x06, 0x1209, 0x4B58, "n", "s"},
      {"HID_ID=0003:00001209:00004B58\nHID_UNIQ=s\n", false, 0x03, 0x1209, 0x4B58, "", "s"},
      {"HID_ID=0003:00001209:00004B58\nHID_NAME=n\n", false, 0x03, 0x1209, 0x4B58, "n", ""},
      {"HID_ID=0003:00001209\nHID_NAME=n\nHID_UNIQ=s\n", false, 0, 0, 0, "n", "s"},
      {"HID_ID=0003:0000120G:00004B58\nHID_NAME=n\nHID_UNIQ=s\n", false, 0, 0, 0, "n", "s"},
      {"", false, 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    HidUevent uevent;
    EXPECT_EQ(ReadHidUevent(c.uevent, uevent), c.listed) << c.uevent;
    if (c.bus != 0) {
      EXPECT_EQ(uevent.bus, c.bus) << c.uevent;
      EXPECT_EQ(uevent.vendorId, c.vendor) << c.uevent;
      EXPECT_EQ(uevent.productId, c.product) << c.uevent;
    }
    EXPECT_EQ(uevent.name, c.name) << c.uevent;
    EXPECT_EQ(uevent.uniq, c.uniq) << c.uevent;
  }
}

TEST(HidrawListing, KeepsWholeUtf8AndNothingOfOtherBytes) {
  struct Case {
    std::string text;
    std::string kept;
  };
  const Case cases[] = {
      {"Kelvox", "Kelvox"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x94\x8C",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x94\x8C"},
      {"", ""},
      {"Latin-1 \xFC", ""},                   // not UTF-8
      {"cut \xE2\x82", ""},                   // a character cut short
      {"overlong \xC0\xAF", ""},              // '/' in two bytes
      {"overlong \xE0\x80\xAF", ""},          // and in three
      {"surrogate \xED\xA0\x80", ""},         // U+D800
      {"past the end \xF4\x90\x80\x80", ""},  // U+110000
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUtf8(c.text), c.kept) << c.text;
}

}  // namespace
