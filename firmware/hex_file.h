#pragma once
#include <cstdint>
#include <string>

#include "firmware/text_reader.h"

// The firmware file's fixed name, looked for in the application directory.
inline constexpr const char* HEX_FILE_NAME = "Kelvox_Ver110_Main.hex";

// Sequential, line-by-line access to the Intel HEX firmware file, and the
// build of the flat flash image with its check range.
class CHexFile {
 public:
  CHexFile() = default;
  ~CHexFile();
  CHexFile(const CHexFile&) = delete;
  CHexFile& operator=(const CHexFile&) = delete;

  // Opens directory + HEX_FILE_NAME ("%s%s", no separator added) and counts
  // its lines. False when it cannot be opened.
  bool Load(const char* directory);
  // The same for a file given by its whole path.
  bool LoadPath(const char* path);

  // Checks the whole file for anything that would flash wrong. On failure,
  // *reason says why, with the line number ("line 17: checksum mismatch
  // (expected 0x3C)"). Leaves the file to be rewound by its next user.
  bool Validate(std::string* reason);

  // Decodes the next line's hex pairs into destination (at most
  // (maximum - 2) / 2 bytes; at most maximum - 1 characters of the line are
  // read, the rest comes with the next call). 0: end of file, a line not
  // beginning with ':', or a lone ':'.
  std::uint16_t ReadRecord(std::uint8_t* destination, int maximum);
  bool Rewind();
  // PLACEHOLDER until the digest lands: the pass matches what was validated.
  bool FinishPass();
  std::int32_t GetLineTotal() const { return m_lineTotal; }
  std::int32_t GetRecordIndex() const { return m_recordIndex; }

  // Builds FlashImage from the whole file and returns the CRC-16 over the
  // check range; start, length and crc receive the range. With no data in
  // the image area: start FLASH_IMAGE_BASE, length 0, CRC 0. Range bytes
  // beyond the image area count as 0xFF.
  std::uint16_t BuildImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc);

 private:
  // The firmware file, read as a Windows text-mode stream would read it.
  CTextReader m_file;
  std::int32_t m_lineTotal = 0;
  std::int32_t m_recordIndex = 0;
};
