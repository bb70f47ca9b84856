// Waiting for a unit: the look after listening starts, a look at each event,
// and each way the wait can end, through a scripted event source; then the
// libudev source itself, on this machine's kernel, for what needs no plug.
#include "hid/unit_arrival.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "hid/udev_hotplug_events.h"
#include "tests/hid/fake_hid_platform.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t UNIT_VID = 0x1209;
constexpr std::uint16_t UNIT_PID = 0x4B58;

// Sets the path and the wanted vendor and product pair only; other members, such as usbPort, keep
// their defaults, so two such units differ in nothing but their path.
HidInterfaceInfo UnitAt(const std::string& path) {
  return {path, UNIT_VID, UNIT_PID};
}
// Differs from the unit in both numbers, so it stands for an arrival that must cause a new look
// but must not end the wait.
const HidInterfaceInfo KEYBOARD{"/dev/hidraw0", 0x046D, 0xC31C};
// Another maker's device that happens to use the same product number.
const HidInterfaceInfo SAME_PRODUCT_OTHER_VENDOR{"/dev/hidraw1", 0x1050, UNIT_PID};

// One hotplug event: what changed in the listing, and how the wait ends.
struct Event {
  // Added to the platform's listing before Wait returns, so the look that follows already sees
  // them. Empty means that the wait ended without a change in the listing.
  std::vector<HidInterfaceInfo> plugged;
  // The default lets a script entry name only its devices; an entry that ends the wait in another
  // way gives its wake as well.
  HotplugWake wake = HotplugWake::Changed;
};

// Events from a script, each call written into the platform's call log so
// that the order of listening and looking shows.
class ScriptedEvents : public IHotplugEvents {
 public:
  // Keeps a reference, so the platform must outlive this object. Both tests declare the platform
  // first for that reason.
  explicit ScriptedEvents(FakeHidPlatform& platform) : m_platform(platform) {}

  bool startable = true;
  // Start puts these into the listing without queueing an event, so a look made before Start would
  // miss them and no later Wait would report them.
  std::vector<HidInterfaceInfo> pluggedWhileStarting;
  std::deque<Event> events;  // none left: the deadline passes
  // One entry for each Wait call, in call order, so a test can check both how often the wait was
  // entered and which deadline it got.
  std::vector<Deadline> deadlines;
  int starts = 0;

  // Logs the call before anything else and plugs the devices even when it then reports failure. A
  // reason is written only on failure, and only if the caller passed somewhere to put it.
  bool Start(std::string* why) override {
    m_platform.calls.push_back("Start");
    ++starts;
    for (const HidInterfaceInfo& plugged : pluggedWhileStarting) m_platform.interfaces.push_back(plugged);
    if (!startable && why != nullptr) *why = "no netlink socket";
    return startable;
  }

  // Returns at once whatever the deadline is, so no scripted test depends on real time. An empty
  // script gives TimedOut even for a wait without a deadline, which keeps a test whose script runs
  // out from hanging.
  HotplugWake Wait(Deadline deadline) override {
    m_platform.calls.push_back("Wait");
    deadlines.push_back(deadline);
    if (events.empty()) return HotplugWake::TimedOut;
    // A copy, not a reference: pop_front destroys the queued element, while its devices and its
    // wake are still needed below.
    const Event event = events.front();
    events.pop_front();
    for (const HidInterfaceInfo& plugged : event.plugged) m_platform.interfaces.push_back(plugged);
    return event.wake;
  }

 private:
  FakeHidPlatform& m_platform;
};

// One row of the table: the listing and script going in, then the expected result. The calls are
// compared whole and in order, so a look too many fails a case just as a missing one does.
struct ArrivalCase {
  const char* name;
  std::vector<HidInterfaceInfo> present;
  std::vector<HidInterfaceInfo> pluggedWhileStarting;
  bool startable;
  std::vector<Event> events;
  ArrivalOutcome outcome;
  std::vector<std::string> calls;
  std::vector<std::string> units;  // the paths the result lists
};

// GoogleTest finds this by argument type and prints the case name in failure messages, in place of
// a dump of the struct's bytes.
void PrintTo(const ArrivalCase& c, std::ostream* os) {
  *os << c.name;
}

class UnitArrivalCases : public testing::TestWithParam<ArrivalCase> {};

// Runs one row through WaitForAny and checks everything that can be seen of it: the outcome, the
// order of calls, the units listed, the notice to the caller and the deadline handed on.
TEST_P(UnitArrivalCases, EndsAsTheEventsAndTheListingSay) {
  const ArrivalCase& c = GetParam();
  FakeHidPlatform platform;
  platform.interfaces = c.present;
  ScriptedEvents events(platform);
  events.startable = c.startable;
  events.pluggedWhileStarting = c.pluggedWhileStarting;
  events.events.assign(c.events.begin(), c.events.end());
  UnitArrival arrival(platform, events, UNIT_VID, UNIT_PID);
  int waitingSaid = 0;
  // The scripted source returns without waiting, so these two seconds do not pass; the value only
  // has to be recognisable when the recorded deadlines are compared with it.
  const IHotplugEvents::Deadline deadline = Clock::now() + std::chrono::seconds(2);

  const ArrivalResult result = arrival.WaitForAny(deadline, [&] { ++waitingSaid; });

  EXPECT_EQ(result.outcome, c.outcome);
  // The order matters as much as the calls: Start has to come before the first Enumerate, or a
  // unit plugged between the two would be neither listed nor announced.
  EXPECT_THAT(platform.calls, ElementsAreArray(c.calls));
  std::vector<std::string> paths;
  for (const HidInterfaceInfo& unit : result.units) paths.push_back(unit.path);
  EXPECT_THAT(paths, ElementsAreArray(c.units));
  // Said once, and only when the first look found no unit and a wait follows.
  const bool waited = std::find(c.calls.begin(), c.calls.end(), "Wait") != c.calls.end();
  // ComesAfterAnotherDevice waits twice and still expects one notice; AlreadyPresent and
  // NoEventsAndAbsent do not wait and expect none.
  EXPECT_EQ(waitingSaid, waited ? 1 : 0);
  // Each further wait gets the caller's own deadline, not a fresh one. Otherwise a run of events
  // from other devices could stretch the wait past the time the caller allowed.
  for (const IHotplugEvents::Deadline& given : events.deadlines) EXPECT_EQ(given, deadline);
  // A reason goes with NoEvents and with no other outcome. In NoEventsButPresent the start fails
  // too, yet the unit is found, so the result must carry no reason.
  EXPECT_EQ(result.why.empty(), c.outcome != ArrivalOutcome::NoEvents) << result.why;
  EXPECT_TRUE(platform.openedPaths.empty()) << "waiting opens nothing";
}

// In the scripts the outer braces are the list, the next pair one Event, the innermost its plugged
// devices. ComesAfterAnotherDevice runs so: the first look finds nothing, the first Wait adds the
// keyboard, the second look still finds no unit, the second Wait adds hidraw4 and the third look
// ends it. That makes three Enumerate calls around two Waits.
INSTANTIATE_TEST_SUITE_P(Cases, UnitArrivalCases,
                         testing::Values(ArrivalCase{"AlreadyPresent",
                                                     {KEYBOARD, UnitAt("/dev/hidraw2")},
                                                     {},
                                                     true,
                                                     {},
                                                     ArrivalOutcome::Present,
                                                     {"Start", "Enumerate"},
                                                     {"/dev/hidraw2"}},
                                         // Plugged while listening started: no event will tell of it, the
                                         // look after the start finds it.
                                         ArrivalCase{"PluggedWhileListeningStarts",
                                                     {KEYBOARD},
                                                     {UnitAt("/dev/hidraw3")},
                                                     true,
                                                     {},
                                                     ArrivalOutcome::Present,
                                                     {"Start", "Enumerate"},
                                                     {"/dev/hidraw3"}},
                                         // Another device's event means another look, then another wait.
                                         ArrivalCase{
                                             "ComesAfterAnotherDevice",
                                             {},
                                             {},
                                             true,
                                             {{{KEYBOARD}}, {{UnitAt("/dev/hidraw4")}}},
                                             ArrivalOutcome::Present,
                                             {"Start", "Enumerate", "Wait", "Enumerate", "Wait", "Enumerate"},
                                             {"/dev/hidraw4"}},
                                         ArrivalCase{"OnlyTheVendorAndProductPairMatches",
                                                     {SAME_PRODUCT_OTHER_VENDOR},
                                                     {},
                                                     true,
                                                     {{{UnitAt("/dev/hidraw5"), UnitAt("/dev/hidraw6")}}},
                                                     ArrivalOutcome::Present,
                                                     {"Start", "Enumerate", "Wait", "Enumerate"},
                                                     {"/dev/hidraw5", "/dev/hidraw6"}},
                                         ArrivalCase{"NoneComesInTime",
                                                     {KEYBOARD},
                                                     {},
                                                     true,
                                                     {},
                                                     ArrivalOutcome::TimedOut,
                                                     {"Start", "Enumerate", "Wait"},
                                                     {}},
                                         ArrivalCase{"Interrupted",
                                                     {},
                                                     {},
                                                     true,
                                                     {{{}, HotplugWake::Interrupted}},
                                                     ArrivalOutcome::Interrupted,
                                                     {"Start", "Enumerate", "Wait"},
                                                     {}},
                                         // Without events a present unit is still found; an absent one is
                                         // never waited for in a loop of looks.
                                         ArrivalCase{"NoEventsButPresent",
                                                     {UnitAt("/dev/hidraw2")},
                                                     {},
                                                     false,
                                                     {},
                                                     ArrivalOutcome::Present,
                                                     {"Start", "Enumerate"},
                                                     {"/dev/hidraw2"}},
                                         ArrivalCase{"NoEventsAndAbsent",
                                                     {KEYBOARD},
                                                     {},
                                                     false,
                                                     {},
                                                     ArrivalOutcome::NoEvents,
                                                     {"Start", "Enumerate"},
                                                     {}},
                                         // Events that stop: one last look, then the wait ends.
                                         ArrivalCase{"EventsStop",
                                                     {},
                                                     {},
                                                     true,
                                                     {{{}, HotplugWake::Failed}},
                                                     ArrivalOutcome::NoEvents,
                                                     {"Start", "Enumerate", "Wait", "Enumerate"},
                                                     {}},
                                         ArrivalCase{"EventsStopAsTheUnitComes",
                                                     {},
                                                     {},
                                                     true,
                                                     {{{UnitAt("/dev/hidraw2")}, HotplugWake::Failed}},
                                                     ArrivalOutcome::Present,
                                                     {"Start", "Enumerate", "Wait", "Enumerate"},
                                                     {"/dev/hidraw2"}}),
                         [](const testing::TestParamInfo<ArrivalCase>& info) { return info.param.name; });

// One wait after another, as a bench that flashes each new unit would run
// them: the events keep going between the two, and each is judged anew.
TEST(UnitArrival, ListensOnceAcrossWaitsAndWaitsForWhatTheCallerCounts) {
  FakeHidPlatform platform;
  ScriptedEvents events(platform);
  // The first wait uses up the first event. The second wait needs the other two: the keyboard's,
  // which changes nothing for it, and then the one that brings hidraw3.
  events.events = {{{UnitAt("/dev/hidraw2")}}, {{KEYBOARD}}, {{UnitAt("/dev/hidraw3")}}};
  UnitArrival arrival(platform, events, UNIT_VID, UNIT_PID);

  // No deadline and no notice callback: both are optional, and the null callback must not be
  // called although this wait does have to wait.
  const ArrivalResult first = arrival.WaitForAny(std::nullopt, nullptr);
  ASSERT_EQ(first.outcome, ArrivalOutcome::Present);
  ASSERT_EQ(first.units.size(), 1U);

  const std::string seen = first.units.front().path;
  // The condition is put to the units found at each look. hidraw2 is still plugged in, so
  // WaitForAny would return at once here; asking for a path other than the one seen makes the wait
  // go on to the next unit.
  const ArrivalResult second = arrival.WaitUntil(
      [&](const std::vector<HidInterfaceInfo>& units) {
        return std::any_of(units.begin(), units.end(),
                           [&](const HidInterfaceInfo& u) { return u.path != seen; });
      },
      std::nullopt, nullptr);
  EXPECT_EQ(second.outcome, ArrivalOutcome::Present);
  // The second wait must not start the source again; it carries on with the events of the first
  // start.
  EXPECT_EQ(events.starts, 1);
  // One Wait from the first call and two from the second, each passed on without a deadline.
  EXPECT_THAT(events.deadlines, ElementsAre(std::nullopt, std::nullopt, std::nullopt));
  // The result lists all matching units present, not just the new one. The script appends to the
  // listing, so the newcomer is last.
  ASSERT_EQ(second.units.size(), 2U);
  EXPECT_EQ(second.units.back().path, "/dev/hidraw3");
}

// The libudev source on this machine: what it does without a device being
// plugged. Skipped where this machine gives no device events at all.
class UdevHotplugEventsTest : public testing::Test {
 protected:
  // The read end is given to the source as its stop descriptor, and the test keeps the write end
  // to trigger it. A fresh pipe for each test means no byte is left over from another.
  void SetUp() override { ASSERT_EQ(::pipe(stop), 0); }
  void TearDown() override {
    ::close(stop[0]);
    ::close(stop[1]);
  }
  int stop[2] = {-1, -1};
};

TEST_F(UdevHotplugEventsTest, ListensToUdevWhereItsDaemonRunsElseToTheKernel) {
  UdevHotplugEvents events(stop[0]);
  std::string why;
  if (!events.Start(&why)) GTEST_SKIP() << why;
  // The expected source depends on the machine, so the test asks whether the daemon runs instead
  // of fixing one answer.
  EXPECT_EQ(events.Source(), UdevDaemonRuns() ? "udev" : "kernel");
}

TEST_F(UdevHotplugEventsTest, APassedDeadlineEndsTheWaitAndTheStopDescriptorInterruptsIt) {
  UdevHotplugEvents events(stop[0]);
  std::string why;
  if (!events.Start(&why)) GTEST_SKIP() << why;
  // Another device's event may come meanwhile; only the ending counts.
  HotplugWake wake = HotplugWake::Changed;
  // An event from an unrelated device gives Changed and costs one round. Each round has its own 20
  // ms deadline, so a hundred rounds bound the loop at about two seconds.
  for (int i = 0; i < 100 && wake == HotplugWake::Changed; ++i) {
    wake = events.Wait(Clock::now() + std::chrono::milliseconds(20));
  }
  EXPECT_EQ(wake, HotplugWake::TimedOut);

  // The unread byte makes the read end readable before Wait is entered, so the stop is noticed
  // even when it was asked for earlier.
  ASSERT_EQ(::write(stop[1], "x", 1), 1);
  EXPECT_EQ(events.Wait(std::nullopt), HotplugWake::Interrupted);
}

TEST(UdevHotplugEvents, ANotStartedSourceFailsAtOnce) {
  UdevHotplugEvents events;
  // With no deadline and no stop descriptor nothing could end a real wait, so the source has to
  // report failure without blocking.
  EXPECT_EQ(events.Wait(std::nullopt), HotplugWake::Failed);
}

}  // namespace
