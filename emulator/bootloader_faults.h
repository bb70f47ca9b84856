#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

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
  // After its answer to the write packet that holds the end-of-file record,
  // the unit sends a CRC answer nobody asked for: with the CRC of what it was
  // written over the range the tool checks (Right: the file's, before any
  // changed flash byte), or with another one (Wrong). It is sent a delay
  // after that write answer, so that it can land before the CRC request,
  // while the unit computes its own answer, or after that: the delays in
  // turn, one per update, again from the first after the last (none: 0).
  enum class UnaskedCrc { None, Right, Wrong };
  UnaskedCrc unaskedCrc = UnaskedCrc::None;
  std::vector<std::chrono::microseconds> unaskedCrcDelays;
  // Whole: the frame in a report of its own. Split: a report that ends in
  // the frame's SOH (sent at the delay), and the frame's rest, without its
  // SOH, in a report of its own as the unit takes the next CRC request,
  // ahead of its answer. Rest: that rest alone.
  enum class UnaskedCrcFrame { Whole, Split, Rest };
  UnaskedCrcFrame unaskedCrcFrame = UnaskedCrcFrame::Whole;
  // Device times; in the virtual unit's USB timing model a zero here means
  // the modelled time of emulator/usb_timing.h.
  std::chrono::milliseconds eraseTime{0};
  std::chrono::milliseconds programTimePerPacket{0};
  std::chrono::milliseconds crcTime{0};  // a CRC request to its answer; none modelled
};
