#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "clock/clock.h"
#include "emulator/bootloader_faults.h"
#include "emulator/unit_flash.h"
#include "emulator/unit_frame_decoder.h"
#include "emulator/write_records.h"

// The unit's bootloader as the tool relies on it: takes the bytes of output
// report payloads, answers with frames, and keeps a flash that tests compare
// with the firmware file. Not thread-safe; VirtualUnit serialises access.
//
// Requests are handled one after the other: each takes its device time (the
// faults' erase and programming times) from when it arrived or the previous
// one was done, whichever is later; its answer is due then, plus the faults'
// answer delay. Every answer starts in a report of its own, filled with 0xFF
// after the frame. Reports leave in the order they fall due (those due at
// once in the order they were made), so an unasked answer due later holds
// back no answer due before it. A write packet identical to the one just programmed is a
// repeat of an unanswered try: it is answered again but not programmed twice,
// so the address records in it are not applied a second time.
class BootloaderModel {
 public:
  using Clock = std::chrono::steady_clock;

  // Flash areas: the image area and a boot-flash area that takes no writes.
  static constexpr std::uint32_t IMAGE_BASE = 0x9D000000u;
  static constexpr std::uint32_t IMAGE_SIZE = 0x500000u;
  static constexpr std::uint32_t BOOT_BASE = 0x9FC00000u;
  static constexpr std::uint32_t BOOT_SIZE = 0x3000u;
  // Answer reports the unit holds before it drops further ones.
  static constexpr std::size_t ANSWER_QUEUE_REPORTS = 64;

  // "Now" is clock's: when a request arrives unless told, and whether an
  // answer is due.
  explicit BootloaderModel(BootloaderFaults faults = {}, const IClock& clock = RealClock());

  // Brings the model back to how the constructor leaves it, with these
  // faults, without building a new flash: a fuzz target runs one per input.
  void Reset(BootloaderFaults faults);

  // Feeds report payload bytes (0xFF fill after a frame is ignored), as
  // arriving now or at the given time.
  void Receive(const std::uint8_t* data, std::size_t length);
  void Receive(const std::uint8_t* data, std::size_t length, Clock::time_point arrival);
  // The next 64-byte input report payload of a pending answer, if any is due.
  bool PopAnswerReport(std::uint8_t* data64);
  // The next pending answer report whether due or not, with the time it is due.
  bool TakeAnswerReport(std::uint8_t* data64, Clock::time_point& due);
  // When the next pending answer report is due, if there is one.
  std::optional<Clock::time_point> NextAnswerDue() const;

  // Copies flash bytes (bit 31 of address ignored); bytes outside the flash
  // read as 0xFF. Returns false when any byte lay outside.
  bool ReadFlash(std::uint32_t address, std::uint32_t length, std::uint8_t* out) const;
  // Presets flash bytes of either area, as left by an earlier firmware.
  // Returns false when any byte lay outside the flash (it is skipped).
  bool LoadFlash(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);

  // Told each request's command byte as the request is taken, before the
  // faults decide whether it is answered; kept across Reset.
  void WatchRequests(std::function<void(std::uint8_t command)> watcher);

  int RequestsReceived() const;
  int EraseCount() const;
  int WritePacketsProgrammed() const;
  // Write requests taken, repeats and those left unanswered included.
  int WriteRequestsReceived() const;

 private:
  struct AnswerReport {
    std::array<std::uint8_t, 64> data;
    Clock::time_point due;
  };

  void HandlePacket(const std::uint8_t* packet, std::size_t length, Clock::time_point arrival);
  bool IsSilentFor(int request) const;
  // Answers carry their command byte first; the CRC is appended here.
  void Answer(const std::uint8_t* payload, std::size_t length, Clock::time_point arrival,
              std::chrono::milliseconds deviceTime);
  void QueueFrame(const std::uint8_t* packet, std::uint32_t length, Clock::time_point due);
  void QueueReport(const std::uint8_t* bytes, std::size_t length, Clock::time_point due);
  // The CRC over the start and length at range, the flash fault applied first.
  std::uint16_t FlashCrc(const std::uint8_t* range);
  bool IsRepeatedWrite(const std::uint8_t* packet, std::size_t length) const;
  // The CRC answer of the unasked-CRC fault, after the write answer just
  // queued; a split frame's rest waits for the next CRC request.
  void QueueUnaskedCrc();

  const IClock& m_clock;
  BootloaderFaults m_faults;
  UnitFlash m_flash;
  UnitFrameDecoder m_decoder;
  RecordBases m_bases;
  WrittenSpan m_written;
  std::vector<std::uint8_t> m_lastWritePacket;
  std::vector<std::uint8_t> m_unaskedRest;  // sent as the next CRC request is taken
  bool m_flashCorrupted = false;
  bool m_bootChanged = false;  // a reset must restore the boot flash
  std::function<void(std::uint8_t)> m_requestWatcher;
  std::deque<AnswerReport> m_answers;
  Clock::time_point m_busyUntil{};
  int m_requests = 0;
  int m_answersMade = 0;
  std::size_t m_unaskedSent = 0;
  int m_erases = 0;
  int m_writesProgrammed = 0;
  int m_writeRequests = 0;
};
