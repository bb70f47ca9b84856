#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "clock/clock.h"
#include "emulator/unit_frame_decoder.h"
#include "hid/hid_platform.h"
#include "hid/platform_front.h"

// A unit that sends an answer unasked just before the tool sends a request:
// the answer reaches the transport's queue after the tool's last read and
// before its send, so the tool reads it only after the request went out.
// No answer that was waiting at the send may count. It stands in front of
// a sound unit, and holds the unasked answer in a queue slot of its own,
// ahead of the unit's reports: a drain takes it, and so does the first read
// after the send. A read that comes before the send finds it withdrawn (it
// would be read before its request, and look like an answer to the try in
// flight), and the slot is filled again at the next chance.
class QueuedAnswers : public PlatformFront {
 public:
  enum class Moment {
    // While the window builds the request: at the end of the read that
    // brings the answer it is built on and of each read after, so that the
    // read last before the send leaves it there. VERSION, ERASE, the first
    // WRITE packet and CRC.
    BeforeFirstTry,
    // Behind the unit's answer to the first write packet, before the worker
    // sends the second.
    BeforeNextWritePacket,
    // The unit's answer to the first try is lost; at the end of the read
    // after which the tool's retry is due.
    BeforeRetry,
    // Not queued: the unit's own answer to the first try is replaced by the
    // packet (a payload too short to be an answer).
    InPlaceOfFirstAnswer,
    // Past the send: right after the first try is written, ahead of the
    // unit's own answer, as one that left a slow unit (or was held off its
    // processor) just after the request reached it.
    AfterFirstTry,
    // A frame split across the send: a report that ends in the frame's SOH
    // before the first try, the rest of the frame (no SOH) after it.
    SplitAcrossFirstTry,
    // Only that rest, after the first try.
    FrameRestAfterFirstTry,
  };
  struct Shape {
    std::uint8_t command = 0;  // of the request the answer comes before
    Moment moment = Moment::BeforeFirstTry;
    std::vector<std::uint8_t> packet;  // command byte and payload; the CRC is added
  };

  // clock is the tool's: a retry is due by the tool's own reckoning.
  QueuedAnswers(IHidPlatform& unit, const IClock& clock, const Shape& shape);

  // The shaped answer reached the tool (drained or read).
  bool Applied() const;

  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override;
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  int DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;

 private:
  // Whether the slot before the first try is filled (the whole answer, or a
  // split frame's head).
  bool BeforeFirstTryFills() const;
  // Hands the slot over; false when it is empty.
  bool TakeSlot(std::uint8_t* data64);
  void Fill();
  // What the unit's report is to the shape: passed, dropped or replaced.
  // False when it is dropped.
  bool FollowAnswer(std::uint8_t* data64);
  // At the end of a read that brought nothing: the moment may have come.
  void AfterEmptyRead();
  // The request just written: its command counted, and whether its answer is
  // the one the window builds the shaped request on.
  void FollowRequest(const std::uint8_t* packet, std::size_t length);

  const IClock& m_clock;
  const Shape m_shape;
  // What the slot before the send hands over: the shaped packet framed in a
  // 64-byte report, or for a split frame the report that ends in its SOH.
  std::vector<std::uint8_t> m_report;
  // What the first read after the first try hands over, for the moments
  // past the send: the framed packet, or its rest behind the SOH.
  std::vector<std::uint8_t> m_afterReport;
  bool m_afterFilled = false;
  mutable std::mutex m_mutex;
  UnitFrameDecoder m_requests;
  int m_triesSeen = 0;  // requests of the shaped command written so far
  std::uint32_t m_firstTryTick = 0;
  // The latest request is the one the shaped request is built on the answer
  // to: the version's for ERASE, the erase's for the first WRITE packet, the
  // last write packet's (it holds the end-of-file record) for CRC.
  bool m_precedingWritten = false;
  bool m_precedingAnswered = false;
  bool m_firstAnswerMet = false;  // the first try's answer was lost or replaced
  bool m_slotFilled = false;
  int m_slotBefore = 0;  // the try of the shaped command the slot comes before
  bool m_applied = false;
};
