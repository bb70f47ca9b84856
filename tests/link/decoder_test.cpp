#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_probe.h"
#include "no_hid_platform.h"
#include "protocol/frame_encoding.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes WithCrc(Bytes packet) {
  packet.resize(packet.size() + 2);
  AppendPacketCrc(packet.data(), static_cast<std::uint32_t>(packet.size() - 2));
  return packet;
}

Bytes Framed(const Bytes& packet) {
  Bytes frame(2 * packet.size() + 2);
  std::uint16_t fill = 0;
  EncodeFrame(packet.data(), static_cast<std::uint32_t>(packet.size()), frame.data(), fill);
  frame.resize(fill);
  return frame;
}

// Packet bytes as they travel inside a frame, without SOH and EOT.
Bytes Escaped(const Bytes& bytes) {
  Bytes out;
  for (const std::uint8_t b : bytes) {
    if (NeedsEscape(b)) {
      out.push_back(FRAME_DLE);
    }
    out.push_back(b);
  }
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A packet of the given length whose body holds no control values.
Bytes PacketOfLength(std::size_t length) {
  Bytes body(length - 2);
  for (std::size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<std::uint8_t>(0x20 + i % 0x50);
  }
  return WithCrc(body);
}

// The escape flag lives once per process; bring it to rest through the
// decoder itself (an ordinary byte clears it, the SOH then empties the buffer).
class DecoderTest : public ::testing::Test {
 protected:
  DecoderTest() { BootloaderLinkProbe::Decode(link, {0x00, 0x01}); }
  void Feed(const Bytes& bytes) { BootloaderLinkProbe::Decode(link, bytes); }
  bool Received() const { return BootloaderLinkProbe::FrameReceived(link); }
  Bytes Gathered() const { return BootloaderLinkProbe::Gathered(link); }

  NoHidPlatform platform;
  CBootloaderLink link{platform};
};

struct DecoderCase {
  std::string name;
  std::vector<Bytes> calls;  // one DecodeBytes call each
  bool received;
  Bytes gathered;
  friend void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }
};

const Bytes kVersionFrame = {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04};
const Bytes kVersionPacket = {0x01, 0x21, 0x10};

std::vector<DecoderCase> Cases() {
  const Bytes controls = WithCrc({0x04, 0x01, 0x04, 0x10, 0x00, 0xFF});
  const Bytes longest = PacketOfLength(252);
  const Bytes rejectedWithCrc = WithCrc({0x02, 0x42, 0x21});
  return {
      {"VersionFrame", {kVersionFrame}, true, kVersionPacket},
      {"SplitAfterFirstDle", {{0x01, 0x10}, {0x01, 0x21, 0x10, 0x10, 0x04}}, true, kVersionPacket},
      {"SplitAfterLastDle", {{0x01, 0x10, 0x01, 0x21, 0x10}, {0x10, 0x04}}, true, kVersionPacket},
      {"SplitIntoSingleBytes",
       {{0x01}, {0x10}, {0x01}, {0x21}, {0x10}, {0x10}, {0x04}},
       true,
       kVersionPacket},
      {"EscapedControlValuesStoredLiterally", {Framed(controls)}, true, controls},
      // A trailing SOH would empty the buffer if it were read.
      {"BytesAfterAcceptedFrameUnread", {Concat(kVersionFrame, {0x01, 0x55, 0x04})}, true, kVersionPacket},
      {"DleBeforeOrdinaryByteDropped", {{0x01, 0x10, 0x02, 0x42, 0x20, 0x04}}, true, {0x02, 0x42, 0x20}},
      {"SohMidFrameDiscardsGathered",
       {{0x01, 0xAA, 0xBB, 0x01, 0x02, 0x42, 0x20, 0x04}},
       true,
       {0x02, 0x42, 0x20}},
      {"NoLeadingSohStillChecked", {{0x02, 0x42, 0x20, 0x04}}, true, {0x02, 0x42, 0x20}},
      {"TwoZerosAreTooShort", {{0x00, 0x00, 0x04}}, false, {0x00, 0x00}},
      {"LongestPacketAccepted", {Framed(longest)}, true, longest},
      // The 253rd byte fills the buffer; the EOT behind it finds it restarted.
      {"OneByteTooLongRejected", {Framed(PacketOfLength(253))}, false, {}},
      {"FailedCrcKeepsBytes", {{0x01, 0x02, 0x42, 0x21, 0x04}}, false, {0x02, 0x42, 0x21}},
      {"BytesAfterFailedCrcAppended",
       {{0x01, 0x02, 0x42, 0x21, 0x04}, {0x55}},
       false,
       {0x02, 0x42, 0x21, 0x55}},
      // The CRC of the rejected bytes, arriving behind them, completes a packet.
      {"RejectedBytesCanLeadAPacket",
       {{0x01, 0x02, 0x42, 0x21, 0x04},
        Concat(Escaped(Bytes(rejectedWithCrc.end() - 2, rejectedWithCrc.end())), {0x04})},
       true,
       rejectedWithCrc},
      {"EmptyCallChangesNothing", {{0x01, 0x02}, {}}, false, {0x02}},
  };
}

class DecoderCases : public DecoderTest, public ::testing::WithParamInterface<DecoderCase> {};

TEST_P(DecoderCases, GathersAndAccepts) {
  for (const Bytes& call : GetParam().calls) {
    Feed(call);
  }
  EXPECT_EQ(Received(), GetParam().received);
  EXPECT_EQ(Gathered(), GetParam().gathered);
}

INSTANTIATE_TEST_SUITE_P(Link, DecoderCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(DecoderTest, ByteAfterFullBufferStartsANewOne) {
  Bytes overlong = PacketOfLength(253);
  Feed(Concat({0x01}, overlong));
  Feed({0x55, 0x66});
  EXPECT_EQ(Gathered(), (Bytes{0x55, 0x66}));
}

TEST_F(DecoderTest, AcceptedPacketBlocksFurtherInputUntilTaken) {
  Feed(kVersionFrame);
  Feed({0x01, 0x02, 0x42, 0x20, 0x04});
  EXPECT_EQ(Gathered(), kVersionPacket);
  BootloaderLinkProbe::TakeFrame(link);
  Feed({0x01, 0x02, 0x42, 0x20, 0x04});
  EXPECT_TRUE(Received());
  EXPECT_EQ(Gathered(), (Bytes{0x02, 0x42, 0x20}));
}

TEST_F(DecoderTest, EscapeCarriesOverToTheNextFrame) {
  // A DLE left at the end of one call escapes the first byte of the next,
  // whatever lies between: here it turns the SOH into a stored byte.
  Feed({0x10});
  Feed({0x01, 0x02, 0x42, 0x20, 0x04});
  EXPECT_FALSE(Received());
  EXPECT_EQ(Gathered(), (Bytes{0x01, 0x02, 0x42, 0x20}));
}

}  // namespace
