#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "firmware/firmware_facts.h"
#include "firmware/load_signature.h"
#include "firmware/text_digest.h"
#include "firmware/text_reader.h"

// The firmware file's fixed name, looked for in the application directory.
inline constexpr const char* HEX_FILE_NAME = "Kelvox_Ver110_Main.hex";

// Brings the process-wide line buffer and FlashImage back to how a fresh
// process has them. For a process that runs several updates in turn (the
// tests), so that each starts as it would alone; no reader may be in use.
void ResetFirmwareBuffers();

// Sequential, line-by-line access to the Intel HEX firmware file, and the
// build of the flat flash image with its check range.
class CHexFile {
 public:
  // The most lines a file may have: the progress range is a 32-bit count.
  static constexpr std::int32_t MAX_LINE_TOTAL = 0x7FFFFFFF;

  // lineLimit lowers that limit, so that its refusal can be shown on a
  // small file.
  explicit CHexFile(std::int32_t lineLimit = MAX_LINE_TOTAL) : m_lineLimit(lineLimit) {}
  ~CHexFile();
  CHexFile(const CHexFile&) = delete;
  CHexFile& operator=(const CHexFile&) = delete;

  // The keys a signature beside the file is checked against at the next
  // load; none: every signature is by a key that is not trusted.
  void TrustKeys(TrustedKeys keys) { m_trusted = std::move(keys); }

  // Opens directory + HEX_FILE_NAME ("%s%s", no separator added), then reads
  // it once: counts its lines, checks and images every record on the way and
  // hashes every byte (GetValidatedFacts).
  // False when it cannot be opened.
  bool Load(const char* directory);
  // The same for a file given by its whole path. *openFailure says why it
  // could not be opened: "is a directory", "is not a regular file" (a FIFO
  // or a device is never opened for good, so it cannot block or run on for
  // ever), or the system's error text.
  bool LoadPath(const char* path, std::string* openFailure = nullptr);

  // The verdict of the check Load made of the whole file, for anything that
  // would flash wrong. On failure, *reason says why, with the line number
  // ("line 17: checksum mismatch (expected 0x3C)"). Leaves the file to be
  // rewound by its next user.
  bool Validate(std::string* reason);

  // Decodes the next line's hex pairs into destination (at most
  // (maximum - 2) / 2 bytes; at most maximum - 1 characters of the line are
  // read, the rest comes with the next call). 0: end of file, a line not
  // beginning with ':', or a lone ':'.
  std::uint16_t ReadRecord(std::uint8_t* destination, int maximum);
  bool Rewind();
  // The file's lines, counted as pieces of 254 characters, at most the line
  // limit. The load stops reading at the first fault; for a file it refused,
  // the rest is counted here, once, the first time it is asked for.
  std::int32_t GetLineTotal() const;
  std::int32_t GetRecordIndex() const { return m_recordIndex; }

  // Reads what is left of the file from where the current pass stands and
  // says whether everything read since the last rewind is exactly the text
  // that passed validation. False when the file changed (or could not be
  // read) since Validate, or when no file passed validation.
  bool FinishPass();

  // Builds FlashImage from the whole file and returns the CRC-16 over the
  // check range; start, length and crc receive the range. With no data in
  // the image area: start FLASH_IMAGE_BASE, length 0, CRC 0. Range bytes
  // beyond the image area count as 0xFF.
  std::uint16_t BuildImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc);

  // The check range Load found for the file that passed validation; false,
  // leaving the arguments alone, when none did.
  bool GetValidatedRange(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) const;
  // What the load's reading found of the file that passed validation: its
  // size and SHA-256 over every byte it read (past a Ctrl-Z too), the check
  // range, and the verdict on the signature the load read beside it, over
  // those bytes; false, leaving facts alone, when none passed.
  bool GetValidatedFacts(FirmwareFacts& facts) const;

  // The check range and CRC of the file that passed validation, once a
  // reading of the whole file has proved it the validated text: the same
  // text decodes to the same image, so the load's range and CRC are its.
  // False when the file changed since (or could not be read), or when no
  // file passed validation.
  bool VerifiedRange(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc);

 private:
  struct CheckRange {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
  };

  // The one reading of the file at load: the line total, the verdict, and
  // for a valid file its check range, the digest of its text and the
  // file's size and SHA-256.
  void CountAndCheck();

  // The firmware file as text: CR LF reads as LF, a Ctrl-Z ends it.
  CTextReader m_file;
  std::int32_t m_lineLimit;
  mutable std::int32_t m_lineTotal = 0;
  // The load stopped at a fault before the file's end: the total is not yet
  // counted, from m_path.
  mutable bool m_countPending = false;
  std::string m_path;
  std::int32_t m_recordIndex = 0;
  bool m_open = false;
  bool m_valid = false;
  std::string m_invalidReason;
  CheckRange m_validRange;
  TextDigest m_validText;
  std::uint64_t m_validSize = 0;
  std::string m_validSha256;
  TrustedKeys m_trusted;
  CLoadSignature m_signature;
  SignatureVerdict m_validSignature;
};
