#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/virtual_unit.h"
#include "tests/fault/foreign_answers.h"
#include "tests/fault/queued_answers.h"
#include "tools/hexgen/hex_generator.h"

// The misbehaviours an update can meet, each a setting of the virtual unit.
enum class FaultKind {
  Silent,            // never answers
  SilentUntil,       // answers only from the N-th request on
  SilentFrom,        // falls silent from the N-th request on
  Late,              // every answer comes late
  Duplicate,         // every answer comes twice
  Dropped,           // every k-th answer is lost
  Corrupted,         // every k-th answer has a wrong CRC
  ChangedFlashByte,  // a flash byte of the range changes before the unit's CRC
  SlowErase,         // erasing takes long, at times longer than the erase interval
  SlowProgramming,   // each write packet takes long to program
  VanishInWrite,     // the unit is unplugged in the middle of the write
  ForeignAnswers,    // now and then a well-formed answer out of turn, commands 1 to 4 among them
  QueuedBeforeSend,  // an answer waits in the transport's queue when a request goes out
};
inline constexpr int FAULT_KIND_COUNT = 13;
const char* FaultKindName(FaultKind kind);

// One complete update: the firmware it flashes and the unit it meets.
struct FaultPlan {
  int index = 0;
  HexGenOptions firmwareOptions;
  GeneratedHex firmware;  // what the file spells out, from the generator itself
  // The firmware the unit held before, over which the file is written.
  std::optional<HexGenOptions> earlierFirmware;
  VirtualUnitOptions unit;
  // Foreign answers: from every k-th report read on, the next of these that
  // is out of turn (0: none).
  int foreignEveryKthRead = 0;
  std::vector<ForeignPacket> foreignPackets;
  // An answer queued just before a request goes out.
  std::optional<QueuedAnswers::Shape> queued;
  const char* queuedName = "";
  std::vector<FaultKind> kinds;  // none, one or two
  std::string Describe() const;
};

// What a queued answer carries: for VERSION the unit's own version, another
// or a single byte; for CRC the file's CRC, another or a single byte; for
// ERASE and WRITE nothing.
enum class QueuedValue { None, RightVersion, WrongVersion, ShortVersion, FileCrc, OtherCrc, ShortCrc };

// Every queued answer the runs draw from: for each command before its first
// try and before a retry, right and wrong values, short payloads; and past
// the send, whole or as the rest of a frame split across it.
struct QueuedCase {
  const char* name;
  std::uint8_t command;
  QueuedAnswers::Moment moment;
  QueuedValue value;
};
const std::vector<QueuedCase>& QueuedCases();

// Gives the plan the case's answer. With FileCrc a byte of the unit's flash
// changes before its CRC, so that the queued answer is the most convincing
// lie there is.
void QueueAnswer(FaultPlan& plan, const QueuedCase& queued);

// The same seed and index give the same plan on every machine.
FaultPlan DrawFaultPlan(std::uint64_t seed, int index);
