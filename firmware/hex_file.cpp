#include "firmware/hex_file.h"

#include <cstdio>

#include "firmware/hex_digits.h"

namespace {
// Receives the text of each line that ReadRecord reads.
char s_hexLine[1000];
// Load counts the lines in pieces of this many characters at most.
constexpr std::size_t COUNT_PIECE = 254;
}  // namespace

CHexFile::~CHexFile() = default;

bool CHexFile::Load(const char* directory) {
  char path[4096];
  const int length = std::snprintf(path, sizeof path, "%s%s", directory, HEX_FILE_NAME);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
  return LoadPath(path);
}

bool CHexFile::LoadPath(const char* path) {
  if (!m_file.Open(path)) return false;
  char piece[COUNT_PIECE + 2];
  m_lineTotal = 0;
  while (m_file.ReadPiece(piece, COUNT_PIECE) > 0) ++m_lineTotal;
  return true;
}

std::uint16_t CHexFile::ReadRecord(std::uint8_t* destination, int maximum) {
  if (maximum < 2) return 0;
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
  return true;
}
