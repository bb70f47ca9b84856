// Updates run one after another in one test process must each start as in a
// fresh process, or a case would pass or fail by what ran before it.
#include <gtest/gtest.h>

#include "link_probe.h"
#include "link_session.h"
#include "protocol/frame_encoding.h"
#include "tests/support/virtual_clock.h"

namespace {

// The first update's unit goes silent with a report ending in a DLE: the
// escape is still pending when the update ends. The second update asks for
// the version once; its answer opens with an SOH, which the pending escape
// would take as a data byte, spoiling the answer.
std::uint32_t SecondUpdateAnswer(bool resetBetween) {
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
  WindowMessageQueue queue;
  CBootloaderLink link(unit, clock);
  link.OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, queue.Handle());
  BootloaderLinkProbe::Target(link, queue.Handle());
  EXPECT_TRUE(link.BuildCommand(BOOTCMD_VERSION, 1, 100));
  PostedMessage message;
  for (int pass = 0; pass < 10; ++pass) {
    BootloaderLinkProbe::WorkerPass(link);
    if (queue.TryPop(message)) {
      return message.message;
    }
  }
  return 0;
}

TEST(FreshProcess, EachUpdateStartsFromTheBuffersOfAFreshProcess) {
  EXPECT_EQ(SecondUpdateAnswer(false), WM_BOOT_NO_RESPONSE) << "the leftover escape no longer matters";
  EXPECT_EQ(SecondUpdateAnswer(true), WM_BOOT_RESPONSE);
}

}  // namespace
