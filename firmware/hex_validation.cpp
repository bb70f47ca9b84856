#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "firmware/flash_image.h"
#include "firmware/hex_digits.h"
#include "firmware/hex_file.h"
#include "firmware/image_builder.h"

namespace {

// The image build reads 254 characters a line, line end included, so a
// record line holds at most 121 data bytes: 253 characters before its LF.
constexpr std::size_t LONGEST_RECORD_LINE = 253;
// The line total counts a line as pieces of this many characters at most.
constexpr std::uint64_t COUNT_PIECE = 254;
constexpr std::uint8_t TYPE_END_OF_FILE = 1;

struct RecordType {
  const char* name;
  int dataBytes;  // -1: any number
};
constexpr RecordType RECORD_TYPES[] = {
    {"Data", -1},
    {"End Of File", 0},
    {"Extended Segment Address", 2},
    {"Start Segment Address", 4},
    {"Extended Linear Address", 2},
    {"Start Linear Address", 4},
};

bool Fail(std::string* reason, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Fail(std::string* reason, const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  *reason = text;
  return false;
}

bool IsBlank(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') return false;
  }
  return true;
}

bool NotHexDigit(const char* text, std::size_t length, std::uint64_t line, std::string* reason) {
  for (std::size_t column = 1; column < length; ++column) {
    const unsigned char c = static_cast<unsigned char>(text[column]);
    if (HexDigitValue(text[column]) != NOT_HEX) continue;
    if (c > ' ' && c < 0x7F) {
      return Fail(reason, "line %" PRIu64 ": '%c' at column %zu is not a hex digit", line, c, column + 1);
    }
    return Fail(reason, "line %" PRIu64 ": character 0x%02X at column %zu is not a hex digit", line, c,
                column + 1);
  }
  return true;
}

// Checks one record line (without its LF) and decodes it into record.
bool CheckRecord(const char* text, std::size_t length, std::uint64_t line, std::uint8_t* record,
                 std::string* reason) {
  const std::size_t digits = length - 1;
  const std::size_t bytes = digits / 2;
  const auto* pair = reinterpret_cast<const unsigned char*>(text + 1);
  // A character that is no digit has the value NOT_HEX, with high bits set;
  // one OR over the line finds it, the slow search only names it.
  unsigned any = digits % 2 != 0 ? HEX_DIGIT_VALUE[pair[digits - 1]] : 0;
  unsigned sum = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= bytes; i += 8) {
    if (!DecodeHexVector<8>(text + 1 + 2 * i, record + i, &sum)) any = NOT_HEX;
  }
  if (i + 4 <= bytes) {
    if (!DecodeHexVector<4>(text + 1 + 2 * i, record + i, &sum)) any = NOT_HEX;
    i += 4;
  }
#endif
  for (; i < bytes; ++i) {
    const std::uint8_t high = HEX_DIGIT_VALUE[pair[2 * i]];
    const std::uint8_t low = HEX_DIGIT_VALUE[pair[2 * i + 1]];
    any |= high | low;
    record[i] = static_cast<std::uint8_t>(high << 4 | low);
    sum += record[i];
  }
  if (any >= 16) return NotHexDigit(text, length, line, reason);
  if (digits % 2 != 0) return Fail(reason, "line %" PRIu64 ": odd number of hex digits", line);
  if (bytes < 5) return Fail(reason, "line %" PRIu64 ": record too short", line);

  if (record[0] != static_cast<std::uint8_t>(bytes - 5)) {
    return Fail(reason, "line %" PRIu64 ": byte count 0x%02X does not match the data (%zu bytes)", line,
                record[0], bytes - 5);
  }
  sum -= record[bytes - 1];
  const std::uint8_t expected = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
  if (record[bytes - 1] != expected) {
    return Fail(reason, "line %" PRIu64 ": checksum mismatch (expected 0x%02X)", line, expected);
  }
  const std::uint8_t type = record[3];
  if (type >= sizeof RECORD_TYPES / sizeof RECORD_TYPES[0]) {
    return Fail(reason, "line %" PRIu64 ": unknown record type 0x%02X", line, type);
  }
  const RecordType& kind = RECORD_TYPES[type];
  if (kind.dataBytes >= 0 && record[0] != kind.dataBytes) {
    return Fail(reason, "line %" PRIu64 ": %s record must have %d data bytes, not %d", line, kind.name,
                kind.dataBytes, record[0]);
  }
  return true;
}

// A record line that holds the start of the next record behind a CR, or
// ends the file with a CR: the file's lines end with CR alone, which a
// text-mode reading takes as one long line.
bool EndsWithLoneCr(const char* text, std::size_t length, bool endsText) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] != '\r') continue;
    if (i + 1 < length ? text[i + 1] == ':' : endsText) return true;
  }
  return false;
}

// Follows the file line by line, as the pieces of one reading come.
class CRecordChecker {
 public:
  explicit CRecordChecker(std::string* reason) : m_reason(reason) {}

  // Takes the piece of text (without its LF) that starts the line or
  // continues it; endsText: nothing follows it, cutByCtrlZ: a Ctrl-Z cut it.
  bool Take(const char* text, std::size_t length, bool startsLine, bool endsText, bool cutByCtrlZ);
  bool Finish(bool readError);
  CImageBuilder& Builder() { return m_builder; }
  std::uint64_t Lines() const { return m_line; }

 private:
  bool TakeRecord(const char* text, std::size_t length);

  std::string* m_reason;
  CImageBuilder m_builder;
  std::uint64_t m_line = 0;
  std::uint64_t m_firstBlankLine = 0;  // of the blank lines since the last record
  bool m_endOfFile = false;
  std::uint8_t m_record[LONGEST_RECORD_LINE / 2 + 1];
};

bool CRecordChecker::Take(const char* text, std::size_t length, bool startsLine, bool endsText,
                          bool cutByCtrlZ) {
  if (startsLine) ++m_line;
  if (!startsLine || length == 0 || text[0] != ':') {
    if (!IsBlank(text, length)) {
      return Fail(m_reason, "line %" PRIu64 ": not a record (does not start with ':')", m_line);
    }
    if (m_firstBlankLine == 0) m_firstBlankLine = m_line;
    return true;
  }
  if (m_firstBlankLine != 0) {
    return Fail(m_reason, "line %" PRIu64 ": blank line between records", m_firstBlankLine);
  }
  if (TakeRecord(text, length)) return true;
  if (EndsWithLoneCr(text, length < LONGEST_RECORD_LINE + 2 ? length : LONGEST_RECORD_LINE + 2, endsText)) {
    return Fail(m_reason, "line %" PRIu64 ": line ends with CR alone; use LF or CR LF line ends", m_line);
  }
  if (cutByCtrlZ) {
    return Fail(m_reason, "line %" PRIu64 ": Ctrl-Z (end-of-file mark) inside a record", m_line);
  }
  return false;
}

// A record line always fits into one piece; a longer one shows as a piece
// longer than any record line.
bool CRecordChecker::TakeRecord(const char* text, std::size_t length) {
  if (length > LONGEST_RECORD_LINE) {
    return Fail(m_reason, "line %" PRIu64 ": record too long (more than 121 data bytes)", m_line);
  }
  if (!CheckRecord(text, length, m_line, m_record, m_reason)) return false;
  if (m_record[3] == TYPE_END_OF_FILE) m_endOfFile = true;
  m_builder.Take(m_record, m_record[0]);
  return true;
}

bool CRecordChecker::Finish(bool readError) {
  if (readError) return Fail(m_reason, "read error after line %" PRIu64, m_line);
  if (m_line == 0) return Fail(m_reason, "the file is empty");
  if (!m_endOfFile) {
    return Fail(m_reason, "line %" PRIu64 ": file ends without an End Of File record", m_line);
  }
  if (!m_builder.PlacedData()) {
    return Fail(m_reason, "no data record lies in the image area 0x%08X-0x%08X", FLASH_IMAGE_BASE,
                FLASH_IMAGE_END - 1);
  }
  return true;
}

// The line total, as the pieces of the text come: a line counts as pieces
// of COUNT_PIECE characters at most.
class CLineCounter {
 public:
  explicit CLineCounter(std::int32_t limit) : m_limit(static_cast<std::uint64_t>(limit)) {}
  void Take(std::size_t read, bool lineEnds) {
    m_lineLength += read;
    if (!lineEnds) return;
    m_pieces += (m_lineLength + COUNT_PIECE - 1) / COUNT_PIECE;
    m_lineLength = 0;
  }
  std::uint64_t Total() const { return m_pieces + (m_lineLength + COUNT_PIECE - 1) / COUNT_PIECE; }
  bool OverLimit() const { return Total() > m_limit; }
  std::int32_t Clamped() const { return static_cast<std::int32_t>(OverLimit() ? m_limit : Total()); }

 private:
  std::uint64_t m_limit;
  std::uint64_t m_pieces = 0;
  std::uint64_t m_lineLength = 0;  // so far, of a line not yet ended
};

}  // namespace

std::int32_t CHexFile::GetLineTotal() const {
  if (!m_countPending) return m_lineTotal;
  m_countPending = false;
  CTextReader reader;
  if (!reader.Open(m_path.c_str())) return m_lineTotal;
  CLineCounter counter(m_lineLimit);
  const char* text = nullptr;
  for (std::size_t read;
       !counter.OverLimit() && (read = reader.PeekPiece(text, CTextReader::MAX_PIECE)) > 0;) {
    counter.Take(read, text[read - 1] == '\n');
  }
  m_lineTotal = counter.Clamped();
  return m_lineTotal;
}

void CHexFile::CountAndCheck() {
  m_valid = false;
  m_countPending = false;
  m_invalidReason.clear();
  CRecordChecker checker(&m_invalidReason);
  // The signer's part of the verdict needs none of the file: beside the
  // reading, on a hash thread when there is one.
  m_file.HashFile(m_signature.Hashing(), [this] { m_signature.CheckSigner(m_trusted); });
  CLineCounter counter(m_lineLimit);
  bool inLine = false;
  const char* text = nullptr;
  for (;;) {
    const std::size_t read = m_file.PeekPiece(text, CTextReader::MAX_PIECE);
    if (read == 0) break;
    const bool lineEnds = text[read - 1] == '\n';
    const bool endsText = !lineEnds && read < CTextReader::MAX_PIECE;
    const std::size_t length = lineEnds ? read - 1 : read;
    // The first fault is the verdict: nothing after it is read now.
    if (!checker.Take(text, length, !inLine, endsText, endsText && m_file.EndedAtCtrlZ())) {
      m_lineTotal = counter.Clamped();
      m_countPending = true;
      return;
    }
    counter.Take(read, lineEnds);
    inLine = !lineEnds;
    if (counter.OverLimit()) break;
  }
  m_lineTotal = counter.Clamped();
  if (counter.OverLimit()) {
    Fail(&m_invalidReason, "the file has more than %" PRId32 " lines", m_lineLimit);
    return;
  }
  if (!checker.Finish(m_file.HadReadError())) return;
  CheckRange& range = m_validRange;
  checker.Builder().Finish(range.start, range.length, range.crc);
  // Its CRC is all the run needs of the image: a unit in this process fills
  // a flash of its own as large.
  ReleaseFlashImage();
  m_validText = m_file.FinishPass();
  FileDigests digests;
  if (!m_file.FinishFile(digests)) {
    Fail(&m_invalidReason, "read error after line %" PRIu64, checker.Lines());
    return;
  }
  m_validSize = digests.size;
  m_validSha256 = digests.sha256;
  m_validSignature = m_signature.Verdict(digests);
  m_valid = true;
}
