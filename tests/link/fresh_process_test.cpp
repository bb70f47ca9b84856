// Updates run one after another in one test process must each start as in a
// fresh process, or a case would pass or fail by what ran before it.
#include <gtest/gtest.h>

#include "link_probe.h"
#include "link_session.h"
#include "protocol/frame_encoding.h"
#include "tests/support/virtual_clock.h"

namespace {

// The first update's unit goes silent with a report ending in a DLE: the
// escape is still pending when the update ends. The second link decodes a
// version answer that opens with an SOH, which the pending escape would take
// as a data byte, spoiling the answer. (A send drops a pending escape with
// everything stale, so only what is decoded before the first send could
// meet it; the process-wide buffers must not leave even that to chance.)
bool SecondLinkTakesTheAnswer(bool resetBetween) {
  VirtualClock clock;
  {
    VirtualUnitOptions silent;
    silent.faults.silent = true;
    LinkSession first(silent, clock);
    first.link.OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, first.queue.Handle());
    BootloaderLinkProbe::Target(first.link, first.queue.Handle());
    Bytes endsInEscape(63, 0xEE);
    endsInEscape.push_back(FRAME_DLE);
    first.spy.Inject(Report(endsInEscape));
    BootloaderLinkProbe::ReceiveStep(first.link);
  }
  if (resetBetween) {
    ResetProcessBuffers();
  }
  // Built by hand: LinkSession would reset on its own.
  VirtualUnit unit({}, clock);
  CBootloaderLink link(unit, clock);
  BootloaderLinkProbe::Decode(link, FramedPacket({BOOTCMD_VERSION, 1, 10}));
  return BootloaderLinkProbe::FrameReceived(link);
}

TEST(FreshProcess, EachUpdateStartsFromTheBuffersOfAFreshProcess) {
  EXPECT_FALSE(SecondLinkTakesTheAnswer(false)) << "the leftover escape no longer matters";
  EXPECT_TRUE(SecondLinkTakesTheAnswer(true));
}

}  // namespace
