// Arbitrary input reports through the link's frame decoder, held against the
// plain reading of the receive rules: the same bytes gathered after every
// report, the same packets accepted, and every accepted packet carries its
// own correct CRC.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "hid/hid_device.h"
#include "protocol/crc16.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_targets.h"
#include "tests/fuzz/reference_frame_decoder.h"
#include "tests/link/link_probe.h"
#include "tests/link/no_hid_platform.h"

void CheckFrameDecoderInput(const std::uint8_t* data, std::size_t size) {
  NoHidPlatform platform;
  CBootloaderLink link(platform);
  // The escape flag outlives links; bring it to rest through the decoder.
  BootloaderLinkProbe::Decode(link, {0x00, FRAME_SOH});
  ReferenceFrameDecoder expected;

  for (std::size_t at = 0; at < size; at += HID_REPORT_DATA_SIZE) {
    std::vector<std::uint8_t> report(HID_REPORT_DATA_SIZE, 0xFF);
    std::copy_n(data + at, std::min<std::size_t>(HID_REPORT_DATA_SIZE, size - at), report.begin());
    BootloaderLinkProbe::Decode(link, report);
    expected.Feed(report.data(), report.size());

    const std::vector<std::uint8_t> gathered = BootloaderLinkProbe::Gathered(link);
    FUZZ_CHECK(gathered.size() <= 253, "receive length beyond the restart threshold");
    FUZZ_CHECK(gathered == expected.Packet(), "gathered bytes differ from the receive rules");
    FUZZ_CHECK(BootloaderLinkProbe::FrameReceived(link) == expected.Accepted(), "acceptance differs");
    if (expected.Accepted()) {
      const std::size_t n = gathered.size();
      FUZZ_CHECK(n >= 3, "an accepted packet shorter than command and CRC");
      FUZZ_CHECK(Crc16(gathered.data(), static_cast<std::uint32_t>(n - 2)) ==
                     gathered[n - 2] + 256u * gathered[n - 1],
                 "an accepted packet whose CRC is wrong");
      // The receive step takes the packet and drops the rest of the report.
      BootloaderLinkProbe::TakeFrame(link);
      expected.Take();
    }
  }
}
