// The verification's verdict through the window, link and virtual unit: it
// falls only when two answers to two CRC requests agree, so that no single
// answer, which might be stale, decides it. The unit's answers are bent by a
// table of CRC values, one per CRC request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/kelvox_dlg.h"
#include "emulator/unit_frame_decoder.h"
#include "emulator/virtual_unit.h"
#include "protocol/frame_encoding.h"
#include "tests/app/updater_harness.h"
#include "tools/hexgen/hex_image.h"
#include "ui/dialog_constants.h"

using testing::HasSubstr;

namespace {

using CrcAnswer = std::optional<std::uint16_t>;  // nullopt: the unit's own

// Counts the CRC requests the tool writes and gives the answer to the n-th
// the n-th value of the table (the unit's own past its end).
class CrcAnswerTable : public PlatformFront {
 public:
  CrcAnswerTable(IHidPlatform& unit, std::vector<CrcAnswer> answers)
      : PlatformFront(unit), m_answers(std::move(answers)) {}

  int CrcRequests() const {
    const std::lock_guard lock(m_mutex);
    return m_crcRequests;
  }

  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override {
    {
      const std::lock_guard lock(m_mutex);
      for (int i = 1; i <= 64; ++i) {
        if (m_requests.Take(report65[i]) && m_requests.Packet()[0] == BOOTCMD_CRC) ++m_crcRequests;
      }
    }
    return m_inner.WriteReport(handle, report65);
  }

  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override {
    const int got = m_inner.ReadReport(handle, data64, timeoutMs);
    if (got != 64) return got;
    const std::lock_guard lock(m_mutex);
    for (int i = 0; i < 64; ++i) {
      if (!m_answersSeen.Take(data64[i]) || m_answersSeen.Packet()[0] != BOOTCMD_CRC) continue;
      const std::size_t n = m_crcAnswers++;
      if (n < m_answers.size() && m_answers[n]) Replace(*m_answers[n], data64);
      break;
    }
    return got;
  }

 private:
  static void Replace(std::uint16_t crc, std::uint8_t* data64) {
    std::uint8_t packet[5] = {BOOTCMD_CRC, static_cast<std::uint8_t>(crc),
                              static_cast<std::uint8_t>(crc >> 8)};
    const std::uint32_t length = AppendPacketCrc(packet, 3);
    std::fill(data64, data64 + 64, 0xFF);
    std::uint16_t fill = 0;
    EncodeFrame(packet, length, data64, fill);
  }

  const std::vector<CrcAnswer> m_answers;
  mutable std::mutex m_mutex;
  UnitFrameDecoder m_requests;
  UnitFrameDecoder m_answersSeen;
  int m_crcRequests = 0;
  std::size_t m_crcAnswers = 0;
};

struct VerdictCase {
  const char* name;
  // In units of the file's CRC: 0 is the file's, any other value another.
  std::vector<std::optional<int>> answers;
  RunVerdict verdict;
  int crcRequests;
  const char* detail;  // a part of the box's detail; "" for the success box
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << c.name;
}

class CrcVerdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(CrcVerdict, FallsOnlyWhenTwoAnswersAgree) {
  const VerdictCase& c = GetParam();
  const FirmwareFile firmware = WriteFirmware("verdict.hex", {.size = 4096, .seed = 5});
  const std::uint16_t fileCrc =
      ComputeCheckRange(firmware.hex.image, firmware.hex.lowest, firmware.hex.highestEnd).crc;
  std::vector<CrcAnswer> answers;
  for (const std::optional<int>& a : c.answers) {
    answers.push_back(a ? CrcAnswer(static_cast<std::uint16_t>(fileCrc ^ (0x1111 * *a))) : std::nullopt);
  }
  VirtualUnit unit;
  CrcAnswerTable table(unit, answers);
  UpdaterHarness harness;
  const UpdaterRecord record = harness.Run(table, firmware.path);

  EXPECT_EQ(record.verdict, c.verdict);
  EXPECT_EQ(table.CrcRequests(), c.crcRequests);
  ASSERT_EQ(record.boxes.size(), 1u);
  EXPECT_THAT(record.boxes[0].detail, HasSubstr(c.detail));
  const char* last = c.verdict == RunVerdict::Updated ? "Verification successfull" : "Verification failed";
  ASSERT_FALSE(record.lines.empty());
  EXPECT_EQ(record.lines.back(), last);
}

INSTANTIATE_TEST_SUITE_P(
    Window, CrcVerdict,
    testing::Values(
        VerdictCase{"TheUnitsOwnAnswersTwice", {}, RunVerdict::Updated, 2, ""},
        // A stale answer first, whatever it says, is outvoted by the unit's own.
        VerdictCase{"AnotherCrcFirstThenTheFilesTwice", {1}, RunVerdict::Updated, 3, ""},
        VerdictCase{"TheFilesFirstThenAnotherTwice",
                    {0, 1, 1},
                    RunVerdict::VerificationFailed,
                    3,
                    "The unit's CRC of its flash, 0x"},
        VerdictCase{
            "TwoAgreeOnAnotherCrc", {1, 1}, RunVerdict::VerificationFailed, 2, "differs from the file's"},
        VerdictCase{"TheFilesAfterTwoOthers", {1, 2, 0}, RunVerdict::Updated, 4, ""},
        VerdictCase{"FourThatDisagree",
                    {1, 2, 3, 4},
                    RunVerdict::VerificationFailed,
                    CRC_REQUESTS_MAX,
                    "The unit's answers to 4 verification requests disagreed"}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

}  // namespace
