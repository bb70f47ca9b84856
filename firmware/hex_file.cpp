#include "firmware/hex_file.h"

#include <cstdio>
#include <cstring>

#include "firmware/flash_image.h"
#include "firmware/hex_digits.h"
#include "firmware/image_builder.h"

namespace {
// Receives the text of each line that ReadRecord reads.
char s_hexLine[1000];
}  // namespace

void ResetFirmwareBuffers() {
  std::memset(s_hexLine, 0, sizeof s_hexLine);
  ResetFlashImage();
}

CHexFile::~CHexFile() = default;

bool CHexFile::Load(const char* directory) {
  char path[4096];
  const int length = std::snprintf(path, sizeof path, "%s%s", directory, HEX_FILE_NAME);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
  return LoadPath(path);
}

bool CHexFile::LoadPath(const char* path, std::string* openFailure) {
  std::string why;
  if (!m_file.Open(path, &why)) {
    if (openFailure != nullptr) *openFailure = why;
    return false;
  }
  m_open = true;
  m_path = path;
  // Read with the file it signs, once; the pass then computes what it is
  // checked over.
  m_signature.Read(m_path);
  CountAndCheck();
  return true;
}

bool CHexFile::Validate(std::string* reason) {
  const std::string why = !m_open ? "no firmware file is open" : m_invalidReason;
  if (reason != nullptr) *reason = why;
  return m_valid;
}

std::uint16_t CHexFile::ReadRecord(std::uint8_t* destination, int maximum) {
  if (maximum < 2) return 0;
  // The record index stays within the line total whatever the file has
  // become since it was counted.
  if (m_recordIndex >= m_lineLimit) return 0;
  const std::size_t limit = static_cast<std::size_t>(maximum - 1) < sizeof s_hexLine - 1
                                ? static_cast<std::size_t>(maximum - 1)
                                : sizeof s_hexLine - 1;
  const std::size_t length = m_file.ReadPiece(s_hexLine, limit);
  s_hexLine[length] = '\0';
  if (length == 0 || s_hexLine[0] != ':') return 0;

  // Pairs from the second character on; a pair that reaches a NUL ends the
  // decoding, so a line end that starts a pair is never stored.
  std::uint16_t count = 0;
  for (const char* pair = s_hexLine + 1; pair[0] != '\0' && pair[1] != '\0'; pair += 2) {
    destination[count++] = HexPairValue(pair[0], pair[1]);
  }
  ++m_recordIndex;
  return count;
}

bool CHexFile::Rewind() {
  if (!m_file.SeekStart()) return false;
  m_recordIndex = 0;
  return true;
}

bool CHexFile::FinishPass() {
  if (!m_valid) return false;
  const TextDigest read = m_file.FinishPass();
  return !m_file.HadReadError() && read == m_validText;
}

bool CHexFile::VerifiedRange(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) {
  if (!m_valid || !Rewind() || !FinishPass()) return false;
  start = m_validRange.start;
  length = m_validRange.length;
  crc = m_validRange.crc;
  return true;
}

bool CHexFile::GetValidatedRange(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) const {
  if (!m_valid) return false;
  start = m_validRange.start;
  length = m_validRange.length;
  crc = m_validRange.crc;
  return true;
}

bool CHexFile::GetValidatedFacts(FirmwareFacts& facts) const {
  if (!m_valid) return false;
  facts = {m_validSize,         m_validSha256,    m_validRange.start,
           m_validRange.length, m_validRange.crc, m_validSignature};
  return true;
}

namespace {
// The build reads lines of at most 254 characters.
constexpr int RECORD_LINE_MAXIMUM = 255;
}  // namespace

std::uint16_t CHexFile::BuildImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) {
  CImageBuilder builder;
  if (Rewind()) {
    std::uint8_t record[256];
    for (;;) {
      const std::uint16_t decoded = ReadRecord(record, RECORD_LINE_MAXIMUM);
      if (decoded == 0) break;
      // A record too short to name its type places nothing and sets no base;
      // bytes it does not hold read as 0, never as what an earlier one left.
      if (decoded < 4) continue;
      for (std::uint16_t i = decoded; i < 6; ++i) record[i] = 0;
      builder.Take(record, decoded - 4u);
    }
  }
  builder.Finish(start, length, crc);
  return crc;
}
