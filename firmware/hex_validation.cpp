#include <cstdarg>
#include <cstdio>

#include "firmware/flash_image.h"
#include "firmware/hex_digits.h"
#include "firmware/hex_file.h"
#include "firmware/record_address.h"

namespace {

// The image build reads 254 characters a line, line end included, so a
// record line holds at most 121 data bytes: 253 characters before its LF.
constexpr std::size_t LONGEST_RECORD_LINE = 253;
// One character more than a record line may have with its LF, so that a
// piece this long shows the line is too long.
constexpr std::size_t PIECE = LONGEST_RECORD_LINE + 2;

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
  if (reason == nullptr) return false;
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

// Follows the bases as the image build does, to see whether any data lands
// in the image area.
struct AddressTracker {
  RecordAddressBases bases;
  bool imageData = false;

  void Take(const std::uint8_t* record) {
    if (record[3] != 0) {
      bases.Take(record);
      return;
    }
    const std::uint32_t count = record[0];
    const std::uint32_t address = bases.DataAddress(record);
    if (count > 0 && address < BOOT_FLASH_BASE && address >= FLASH_IMAGE_BASE &&
        address + count <= FLASH_IMAGE_END) {
      imageData = true;
    }
  }
};

// Checks one record line (without its LF) and decodes it into record.
bool CheckRecord(const char* text, std::size_t length, int line, std::uint8_t* record, std::string* reason) {
  for (std::size_t column = 1; column < length; ++column) {
    const unsigned char c = static_cast<unsigned char>(text[column]);
    if (HexDigitValue(text[column]) != NOT_HEX) continue;
    if (c > ' ' && c < 0x7F) {
      return Fail(reason, "line %d: '%c' at column %zu is not a hex digit", line, c, column + 1);
    }
    return Fail(reason, "line %d: character 0x%02X at column %zu is not a hex digit", line, c, column + 1);
  }
  const std::size_t digits = length - 1;
  if (digits % 2 != 0) return Fail(reason, "line %d: odd number of hex digits", line);
  const std::size_t bytes = digits / 2;
  if (bytes < 5) return Fail(reason, "line %d: record too short", line);

  unsigned sum = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    record[i] = HexPairValue(text[1 + 2 * i], text[2 + 2 * i]);
    if (i + 1 < bytes) sum += record[i];
  }
  if (record[0] != static_cast<std::uint8_t>(bytes - 5)) {
    return Fail(reason, "line %d: byte count 0x%02X does not match the data (%zu bytes)", line, record[0],
                bytes - 5);
  }
  const std::uint8_t expected = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
  if (record[bytes - 1] != expected) {
    return Fail(reason, "line %d: checksum mismatch (expected 0x%02X)", line, expected);
  }
  const std::uint8_t type = record[3];
  if (type >= sizeof RECORD_TYPES / sizeof RECORD_TYPES[0]) {
    return Fail(reason, "line %d: unknown record type 0x%02X", line, type);
  }
  const RecordType& kind = RECORD_TYPES[type];
  if (kind.dataBytes >= 0 && record[0] != kind.dataBytes) {
    return Fail(reason, "line %d: %s record must have %d data bytes, not %d", line, kind.name, kind.dataBytes,
                record[0]);
  }
  return true;
}

}  // namespace

bool CHexFile::Validate(std::string* reason) {
  if (!m_file.SeekStart()) return Fail(reason, "no firmware file is open");

  char text[PIECE];
  std::uint8_t record[PIECE / 2];
  AddressTracker tracker;
  bool endOfFile = false;
  int line = 0;
  int firstBlankLine = 0;  // of the blank lines since the last record
  bool continuation = false;

  for (;;) {
    const std::size_t read = m_file.ReadPiece(text, PIECE);
    if (read == 0) break;
    const bool complete = text[read - 1] == '\n';
    const std::size_t length = complete ? read - 1 : read;
    const bool startsLine = !continuation;
    continuation = !complete && read == PIECE;
    if (startsLine) ++line;

    if (!startsLine || text[0] != ':') {
      if (!IsBlank(text, length)) {
        return Fail(reason, "line %d: not a record (does not start with ':')", line);
      }
      if (firstBlankLine == 0) firstBlankLine = line;
      continue;
    }
    if (firstBlankLine != 0) return Fail(reason, "line %d: blank line between records", firstBlankLine);
    if (length > LONGEST_RECORD_LINE) {
      return Fail(reason, "line %d: record too long (more than 121 data bytes)", line);
    }
    if (!CheckRecord(text, length, line, record, reason)) return false;
    if (record[3] == 1) endOfFile = true;
    tracker.Take(record);
  }

  if (m_file.HadReadError()) return Fail(reason, "read error after line %d", line);
  if (line == 0) return Fail(reason, "the file is empty");
  if (!endOfFile) return Fail(reason, "line %d: file ends without an End Of File record", line);
  if (!tracker.imageData) {
    return Fail(reason, "no data record lies in the image area 0x%08X-0x%08X", FLASH_IMAGE_BASE,
                FLASH_IMAGE_END - 1);
  }
  return true;
}
