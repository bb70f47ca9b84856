#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

// Misbehaviour a test can give the virtual unit's bootloader. Requests are
// counted from 1 over the unit's life, every try of every command included.
// A request met by silence is not carried out; a request whose answer is
// dropped or corrupted was carried out.
struct BootloaderFaults {
  bool silent = false;               // never answers
  int silentUntilRequest = 0;        // answers only from request N on (0: from the first)
  int silentFromRequest = 0;         // answers no request from N on (0: never falls silent)
  int dropEveryKthAnswer = 0;        // 0: none dropped
  int corruptCrcEveryKthAnswer = 0;  // 0: none corrupted
  std::chrono::milliseconds answerDelay{0};
  bool answerTwice = false;  // every answer is sent a second time
  std::uint8_t versionMajor = 1;
  std::uint8_t versionMinor = 10;
  // This flash byte is changed just before the unit computes a CRC over it,
  // so the verification must fail.
  std::optional<std::uint32_t> corruptFlashAddress;
  // Right after its answer to the write packet that holds the end-of-file
  // record, the unit sends a CRC answer nobody asked for: with the CRC of
  // what it was written over the range the tool checks (Right: the file's,
  // before any changed flash byte), or with another one (Wrong).
  enum class UnaskedCrc { None, Right, Wrong };
  UnaskedCrc unaskedCrc = UnaskedCrc::None;
  // Device times; in the virtual unit's USB timing model a zero here means
  // the modelled time of emulator/usb_timing.h.
  std::chrono::milliseconds eraseTime{0};
  std::chrono::milliseconds programTimePerPacket{0};
};
