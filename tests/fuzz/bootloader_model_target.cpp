// Arbitrary output-report payloads to the virtual unit's bootloader: whatever
// it is sent, it must stay inside its buffers and answer only in frames that
// decode, with a command it knows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "emulator/bootloader_model.h"
#include "link/bootloader_commands.h"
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

}  // namespace

void CheckBootloaderModelInput(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, SETTINGS> settings{};
  std::copy_n(data, std::min(size, SETTINGS), settings.begin());
  const BootloaderFaults faults = DrawFaults(settings.data());
  const std::vector<std::uint8_t> stream(data + std::min(size, SETTINGS), data + size);

  BootloaderModel model(faults);
  ReferenceFrameDecoder answers;
  for (std::size_t at = 0; at < stream.size(); at += REPORT) {
    std::array<std::uint8_t, REPORT> report;
    report.fill(0xFF);
    const std::size_t part = std::min(REPORT, stream.size() - at);
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), part, report.begin());
    model.Receive(report.data(), report.size());

    int popped = 0;
    std::array<std::uint8_t, REPORT> answer;
    while (model.PopAnswerReport(answer.data())) {
      FUZZ_CHECK(++popped <= MOST_ANSWER_REPORTS_PER_REQUEST, "the unit keeps on answering");
      std::size_t used = 0;
      while (used < answer.size()) {
        used += answers.Feed(answer.data() + used, answer.size() - used);
        if (answers.Accepted()) {
          CheckAnswer(answers.Packet(), faults);
          answers.Take();
        }
      }
    }
  }

  // Reads over any range stay inside the flash; bytes outside it read as 0xFF.
  std::array<std::uint8_t, 16> probe;
  const std::uint32_t address = stream.size() >= 4 ? stream[0] | stream[1] << 8 | stream[2] << 16 |
                                                         static_cast<std::uint32_t>(stream[3]) << 24
                                                   : BootloaderModel::IMAGE_BASE;
  if (!model.ReadFlash(address, probe.size(), probe.data())) {
    FUZZ_CHECK(std::any_of(probe.begin(), probe.end(), [](std::uint8_t b) { return b == 0xFF; }),
               "bytes outside the flash read as 0xFF");
  }
}
