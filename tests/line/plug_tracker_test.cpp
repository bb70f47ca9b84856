// A production line's plugs: each arrival is a unit of its own, whatever node
// name the kernel gives it, and none is flashed twice or left unseen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/plugs/plug_tracker.h"

namespace {

HidInterfaceInfo Unit(const std::string& node, const std::string& port = {}) {
  HidInterfaceInfo unit(node, KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID);
  unit.usbPort = port;
  return unit;
}

// Starts every plug that may start; the nodes started, in order.
std::vector<std::string> StartAll(PlugTracker& plugs, std::vector<PlugTracker::PlugId>* started = nullptr) {
  std::vector<std::string> nodes;
  for (const PlugTracker::PlugId plug : plugs.Startable()) {
    plugs.Started(plug);
    nodes.push_back(plugs.Unit(plug).path);
    if (started != nullptr) started->push_back(plug);
  }
  return nodes;
}

using Nodes = std::vector<std::string>;

TEST(PlugTracker, AUnitLeftPluggedInIsFlashedOnce) {
  PlugTracker plugs;
  plugs.Listed({Unit("/dev/hidraw1")});
  std::vector<PlugTracker::PlugId> started;
  EXPECT_EQ(StartAll(plugs, &started), Nodes{"/dev/hidraw1"});
  plugs.Ended(started.at(0));
  // Its own add event, read after the listing that showed it, and later
  // listings: still the same plug.
  plugs.Added("/dev/hidraw1");
  plugs.Listed({Unit("/dev/hidraw1")});
  plugs.Listed({Unit("/dev/hidraw1")});
  EXPECT_EQ(StartAll(plugs), Nodes{});
}

TEST(PlugTracker, AUnitOnAReusedNodeIsANewPlugEvenWhileTheOldRunGoesOn) {
  PlugTracker plugs;
  plugs.Added("/dev/hidraw1");
  plugs.Listed({Unit("/dev/hidraw1")});
  std::vector<PlugTracker::PlugId> first;
  EXPECT_EQ(StartAll(plugs, &first), Nodes{"/dev/hidraw1"});
  // Pulled mid-write, plugged again on the same node before its run ended.
  EXPECT_EQ(plugs.Removed("/dev/hidraw1"), first.at(0));
  plugs.Added("/dev/hidraw1");
  plugs.Listed({Unit("/dev/hidraw1")});
  EXPECT_EQ(StartAll(plugs), Nodes{}) << "the old run still holds the node";
  plugs.Ended(first.at(0));
  EXPECT_EQ(StartAll(plugs), Nodes{"/dev/hidraw1"});
}

TEST(PlugTracker, ALostRemoveEventStillMakesTheNextAddANewPlug) {
  PlugTracker plugs;
  plugs.Added("/dev/hidraw2");
  plugs.Listed({Unit("/dev/hidraw2")});
  std::vector<PlugTracker::PlugId> first;
  StartAll(plugs, &first);
  plugs.Ended(first.at(0));
  plugs.Added("/dev/hidraw2");
  plugs.Listed({Unit("/dev/hidraw2")});
  EXPECT_EQ(StartAll(plugs), Nodes{"/dev/hidraw2"});
}

TEST(PlugTracker, AUnitGoneOffTheListingWhileNothingRanForItIsAGoneUnit) {
  PlugTracker plugs;
  plugs.Added("/dev/hidraw3");
  plugs.Listed({Unit("/dev/hidraw3")});
  std::vector<PlugTracker::PlugId> first;
  StartAll(plugs, &first);
  plugs.Ended(first.at(0));
  plugs.Listed({});
  // Back on the same node with no event read for it: a new unit.
  plugs.Listed({Unit("/dev/hidraw3")});
  EXPECT_EQ(StartAll(plugs), Nodes{"/dev/hidraw3"});
}

TEST(PlugTracker, AUnitOnTheSamePortWaitsForTheRunStillThereAndOneThatGoesFirstIsReported) {
  PlugTracker plugs;
  plugs.Listed({Unit("/dev/hidraw1", "1-2")});
  std::vector<PlugTracker::PlugId> first;
  StartAll(plugs, &first);
  plugs.Removed("/dev/hidraw1");
  plugs.Added("/dev/hidraw5");
  plugs.Listed({Unit("/dev/hidraw5", "1-2")});
  EXPECT_EQ(StartAll(plugs), Nodes{}) << "the old run on port 1-2 has not ended";
  // Pulled again before it could start: reported, never silently dropped.
  plugs.Removed("/dev/hidraw5");
  const std::vector<HidInterfaceInfo> missed = plugs.Listed({});
  ASSERT_EQ(missed.size(), 1U);
  EXPECT_EQ(missed[0].path, "/dev/hidraw5");
}

TEST(PlugTracker, UnitsWithNoPortDoNotHoldEachOther) {
  PlugTracker plugs;
  plugs.Listed({Unit("/dev/hidraw1"), Unit("/dev/hidraw2")});
  EXPECT_EQ(StartAll(plugs), (Nodes{"/dev/hidraw1", "/dev/hidraw2"}));
}

}  // namespace
