#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "emulator/unit_frame_decoder.h"
#include "hid/hid_platform.h"
#include "hid/platform_front.h"

// A packet a hostile unit slips in: command byte and payload (its CRC is
// added when it is framed).
using ForeignPacket = std::vector<std::uint8_t>;

// A hostile unit in front of a real one, next to the tool: nothing stands
// between them that drops or changes what the tool reads. It sees every
// request the tool writes and every report the tool reads, and from every
// k-th read on it hands the tool the next of its packets, in turn, as a
// well-formed answer frame (right CRC), in place of the unit's next report,
// which waits.
//
// It hands over only answers that are out of turn, as no tool could tell any
// other from the unit's own: an answer whose command is not the command of
// the request in flight (none is before the first request), or one of that
// command once the unit's own answer to the request has been delivered to
// the tool (with its CRC right and the payload its command is read for) and
// before the next request is written. A request is in flight from the first
// report of its frame on, whatever the write returned. A packet that is not
// out of turn waits for a read at which it is, while the unit's reports
// pass. What the tool drains before a send passes untouched: a drained
// answer is stale, not the unit's answer to the request being sent.
class ForeignAnswers : public PlatformFront {
 public:
  ForeignAnswers(IHidPlatform& unit, int everyKthRead, std::vector<ForeignPacket> packets);

  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override;
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;

  // Foreign answers handed to the tool so far.
  int Handed() const;

 private:
  bool OutOfTurn(std::uint8_t command) const;
  void FollowRequest(const std::uint8_t* data64);
  void FollowAnswer(const std::uint8_t* data64);

  const int m_every;
  std::vector<std::vector<std::uint8_t>> m_reports;  // each packet framed in a 64-byte report
  std::vector<std::uint8_t> m_commands;              // each packet's command byte
  mutable std::mutex m_mutex;
  int m_reads = 0;
  bool m_due = false;  // a k-th read has come and no packet has gone since
  std::size_t m_next = 0;
  int m_handed = 0;
  // The request stream as the unit reads it.
  bool m_requestEscape = false;
  bool m_awaitingCommand = false;
  int m_inFlight = -1;      // command of the latest request, -1 before the first
  bool m_answered = false;  // the unit's answer to it has been delivered
  UnitFrameDecoder m_answers;
};
