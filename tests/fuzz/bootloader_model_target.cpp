// Arbitrary output-report payloads to the virtual unit's bootloader: whatever
// it is sent, it must stay inside its buffers and answer only in frames that
// decode, with a command it knows, and a CRC answer must be the CRC of the
// flash bytes the unit holds over the range asked for.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "emulator/bootloader_model.h"
#include "protocol/bootloader_commands.h"
#include "protocol/crc16.h"
#include "protocol/frame_encoding.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_targets.h"
#include "tests/fuzz/reference_frame_decoder.h"

namespace {

constexpr std::size_t REPORT = 64;
// An answer is a few frames at most; more than this from one request is a runaway.
constexpr int MOST_ANSWER_REPORTS_PER_REQUEST = 64;

// The input's first bytes choose faults that keep answers intact, so that
// every answer must still decode: byte 0 holds the switches, bytes 1 and 2 the
// version, bytes 3 to 6 the flash byte to change before a CRC.
constexpr std::size_t SETTINGS = 7;

BootloaderFaults DrawFaults(const std::uint8_t* settings) {
  BootloaderFaults faults;
  faults.answerTwice = (settings[0] & 0x01) != 0;
  faults.silentUntilRequest = (settings[0] >> 1) & 0x03;
  faults.dropEveryKthAnswer = (settings[0] >> 3) & 0x03;
  faults.versionMajor = settings[1];
  faults.versionMinor = settings[2];
  if ((settings[0] & 0x20) != 0) {
    faults.corruptFlashAddress =
        settings[3] | settings[4] << 8 | settings[5] << 16 | static_cast<std::uint32_t>(settings[6]) << 24;
  }
  return faults;
}

void CheckAnswer(const std::vector<std::uint8_t>& packet, const BootloaderFaults& faults) {
  FUZZ_CHECK(packet.size() >= 3, "an accepted answer is at least a packet");
  const std::uint8_t command = packet[0];
  FUZZ_CHECK(command >= BOOTCMD_VERSION && command <= BOOTCMD_CRC, "an answer to no known command");
  if (command == BOOTCMD_VERSION) {
    FUZZ_CHECK(packet.size() >= 5, "a version answer carries major and minor");
    FUZZ_CHECK(packet[1] == faults.versionMajor && packet[2] == faults.versionMinor, "the version set");
  }
  if (command == BOOTCMD_CRC) {
    FUZZ_CHECK(packet.size() >= 5, "a CRC answer carries the CRC");
  }
}

// Follows the request stream as the unit's receiver reads it (SOH opens a
// frame, DLE escapes, EOT closes it; bytes outside a frame are fill), so the
// target knows which request an answer belongs to.
class RequestFollower {
 public:
  // True when b closed a frame; Packet() then holds it, CRC included.
  bool Take(std::uint8_t b) {
    if (!m_escape && b == FRAME_SOH) {
      m_inFrame = true;
      m_packet.clear();
      return false;
    }
    if (!m_inFrame) return false;
    if (!m_escape && b == FRAME_DLE) {
      m_escape = true;
      return false;
    }
    if (!m_escape && b == FRAME_EOT) {
      m_inFrame = false;
      return true;
    }
    m_escape = false;
    m_packet.push_back(b);
    return false;
  }
  const std::vector<std::uint8_t>& Packet() const { return m_packet; }

 private:
  std::vector<std::uint8_t> m_packet;
  bool m_inFrame = false;
  bool m_escape = false;
};

// Every range up to this long gets its CRC recomputed from the flash bytes.
// A longer one takes the model along the same paths, only for longer (the
// CRC of megabytes, twice): an input stops before it, so that the target
// stays fast.
constexpr std::uint32_t LONGEST_RANGE = 1u << 16;

std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A CRC request the unit takes: its range (start, length); nullopt for any
// other packet.
struct CrcRange {
  std::uint32_t start;
  std::uint32_t length;
};
std::optional<CrcRange> CrcRequest(const std::vector<std::uint8_t>& packet) {
  const std::size_t n = packet.size();
  if (n < 11 || packet[0] != BOOTCMD_CRC ||
      Crc16(packet.data(), static_cast<std::uint32_t>(n - 2)) != packet[n - 2] + 256u * packet[n - 1]) {
    return std::nullopt;
  }
  return CrcRange{LittleEndian32(&packet[1]), LittleEndian32(&packet[5])};
}

// The CRC of the flash bytes over a range, as the model reads them out.
std::uint16_t ExpectedCrc(const BootloaderModel& model, const CrcRange& range) {
  std::vector<std::uint8_t> bytes(range.length);
  model.ReadFlash(range.start, range.length, bytes.data());
  return Crc16(bytes.data(), range.length);
}

}  // namespace

void CheckBootloaderModelInput(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, SETTINGS> settings{};
  std::copy_n(data, std::min(size, SETTINGS), settings.begin());
  const BootloaderFaults faults = DrawFaults(settings.data());
  const std::vector<std::uint8_t> stream(data + std::min(size, SETTINGS), data + size);

  // One model for the whole run, reset for each input: a new one would
  // allocate and erase a 5 MiB flash every time.
  static BootloaderModel model;
  model.Reset(faults);
  RequestFollower requests;
  ReferenceFrameDecoder answers;
  // The CRC the last complete request asked for, while it can be checked;
  // a changed flash byte makes the unit's answer differ on purpose.
  std::optional<std::uint16_t> expectedCrc;
  for (std::size_t at = 0; at < stream.size(); at += REPORT) {
    std::array<std::uint8_t, REPORT> report;
    report.fill(0xFF);
    const std::size_t part = std::min(REPORT, stream.size() - at);
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), part, report.begin());
    // A byte at a time, so that each answer is read before later requests
    // of the same report change the flash.
    for (const std::uint8_t b : report) {
      if (requests.Take(b)) {
        const std::optional<CrcRange> range = CrcRequest(requests.Packet());
        if (range && range->length > LONGEST_RANGE) return;
        expectedCrc = range && !faults.corruptFlashAddress
                          ? std::optional<std::uint16_t>(ExpectedCrc(model, *range))
                          : std::nullopt;
      }
      model.Receive(&b, 1);

      int popped = 0;
      std::array<std::uint8_t, REPORT> answer;
      while (model.PopAnswerReport(answer.data())) {
        FUZZ_CHECK(++popped <= MOST_ANSWER_REPORTS_PER_REQUEST, "the unit keeps on answering");
        std::size_t used = 0;
        while (used < answer.size()) {
          used += answers.Feed(answer.data() + used, answer.size() - used);
          if (answers.Accepted()) {
            const std::vector<std::uint8_t>& packet = answers.Packet();
            CheckAnswer(packet, faults);
            if (packet[0] == BOOTCMD_CRC && expectedCrc) {
              FUZZ_CHECK(packet[1] + 256u * packet[2] == *expectedCrc,
                         "the unit's CRC differs from its flash");
            }
            answers.Take();
          }
        }
      }
    }
  }
}
