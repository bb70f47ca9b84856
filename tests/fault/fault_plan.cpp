/*
 * Draws a complete update scenario from a seed and an index: the file to send, what the unit held
 * before, and up to two faults with their parameters. The choices come from one random stream in a
 * fixed order, so an added or moved draw changes what follows it in the same run. The firmware is
 * generated before the faults, because Apply derives delays, loss rates and addresses from its
 * size and range. Queued answers come from a table of named cases, which QueueAnswer turns into
 * packets for the plan. Describe puts the finished plan into one line of text.
 */
#include "tests/fault/fault_plan.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "protocol/bootloader_commands.h"
#include "tools/hexgen/hex_image.h"
#include "tools/hexgen/split_mix64.h"

namespace {

using std::chrono::milliseconds;

std::string Hex(std::uint8_t b) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  // The braces build a string of two characters: 0xA5 gives "A5".
  return {DIGITS[b >> 4], DIGITS[b & 0x0F]};
}

using Random = SplitMix64;

// How often each kind is drawn against the others. Kinds that cost the
// window's long intervals (a silent erase waits out 3 x 5 s) are drawn less.
struct Weighted {
  // Weights are shares of their sum, which is 31: Silent comes up once in 31 draws on average and
  // Late three times.
  FaultKind kind;
  int weight;
};
constexpr Weighted KINDS[] = {
    {FaultKind::Silent, 1},           {FaultKind::SilentUntil, 2},
    {FaultKind::SilentFrom, 2},       {FaultKind::Late, 3},
    {FaultKind::Duplicate, 3},        {FaultKind::Dropped, 3},
    {FaultKind::Corrupted, 3},        {FaultKind::ChangedFlashByte, 2},
    {FaultKind::SlowErase, 2},        {FaultKind::SlowProgramming, 2},
    {FaultKind::VanishInWrite, 3},    {FaultKind::ForeignAnswers, 2},
    {FaultKind::QueuedBeforeSend, 3},
};
// Compares the number of rows with the number of kinds, so a new kind needs a row above before the
// build passes.
static_assert(std::size(KINDS) == FAULT_KIND_COUNT, "every kind has its weight");

// Walks the table and subtracts weights until the pick is used up. A pick of 4 becomes 3 after
// Silent, 1 after SilentUntil and -1 after SilentFrom, which is returned. So picks 4 and 5 belong
// to SilentFrom, in line with its weight of 2.
FaultKind DrawKind(Random& random) {
  int total = 0;
  for (const Weighted& w : KINDS) total += w.weight;
  int pick = random.Between(1, total);
  for (const Weighted& w : KINDS) {
    if ((pick -= w.weight) <= 0) return w.kind;
  }
  // Not reached, as the pick never exceeds the total; it gives the function a return value on
  // every path.
  return KINDS[0].kind;
}

// Write packets the link sends for this file: eleven records each.
int WritePackets(const GeneratedHex& firmware) {
  // Division rounded up: 11 lines make one packet, 12 make two. The firmware must be generated
  // first, since PerPacketMs divides by this result.
  return (firmware.lines + 10) / 11;
}

// What a kind that slows every write packet may add to one update, whatever
// the file's size: a 100 KiB file takes some 400 packets.
constexpr int WRITE_PHASE_BUDGET_MS = 8000;
// A lost or spoilt write answer costs the write interval.
constexpr int WRITE_INTERVAL_MS = 500;

// The longest wait per write packet within the budget, at least floor.
int PerPacketMs(const FaultPlan& plan, int ceiling, int floor) {
  // With 10 packets the budget allows 800 ms each, so a ceiling of 700 applies; with 400 packets
  // it allows 20 ms. For larger files the floor wins over the budget, which also keeps the upper
  // end of the callers' random range from falling below its lower end.
  return std::max(floor, std::min(ceiling, WRITE_PHASE_BUDGET_MS / WritePackets(plan.firmware)));
}

// The smallest k for which losing every k-th answer keeps within the budget.
int FewestBetweenLosses(const FaultPlan& plan) {
  // For 400 packets: 400 * 500 / 8000 + 1 = 26, so about 15 answers are lost, costing some 7.5 s.
  // For 10 packets the formula gives 1, and the minimum of 2 keeps some answers coming, as k = 1
  // would lose them all.
  return std::max(2, WritePackets(plan.firmware) * WRITE_INTERVAL_MS / WRITE_PHASE_BUDGET_MS + 1);
}

// One to three packets out of turn; half the time among them a CRC answer
// with the very CRC the tool computes for the file, which a tool that took
// it for the unit's would call a success.
std::vector<ForeignPacket> DrawForeignPackets(Random& random, const GeneratedHex& firmware) {
  const std::uint16_t crc = ComputeCheckRange(firmware.image, firmware.lowest, firmware.highestEnd).crc;
  const auto low = static_cast<std::uint8_t>(crc);
  const auto high = static_cast<std::uint8_t>(crc >> 8);
  // Either 0 or 5 to 255, so the values 1 to 4 cannot come up here.
  const auto unknown = static_cast<std::uint8_t>(random.OneIn(4) ? 0 : random.Between(5, 255));
  // The second entry flips bits in the low byte. XOR with a value other than zero always changes
  // it, so this CRC is certain to differ from the file's.
  const ForeignPacket menu[] = {
      {BOOTCMD_CRC, low, high}, {BOOTCMD_CRC, static_cast<std::uint8_t>(low ^ 0x5A), high},
      {BOOTCMD_ERASE},          {BOOTCMD_WRITE},
      {BOOTCMD_VERSION, 1, 10}, {unknown, 0x34, 0x12},
  };
  std::vector<ForeignPacket> packets;
  if (random.OneIn(2)) packets.push_back(menu[0]);
  // At least one more if the file's CRC was not taken, otherwise none to two, which gives one to
  // three packets in all.
  const int more = random.Between(packets.empty() ? 1 : 0, 2);
  for (int i = 0; i < more; ++i) {
    // Starts at 1, so the file's CRC gets in by the coin toss above and in no other way.
    const ForeignPacket& pick = menu[random.Between<std::size_t>(1, std::size(menu) - 1)];
    // A repeated pick is dropped without a new draw. The list still never ends up empty, because
    // the first pick into an empty list cannot be a repeat.
    if (std::find(packets.begin(), packets.end(), pick) == packets.end()) packets.push_back(pick);
  }
  return packets;
}

// Turns a kind into settings of the unit or the plan and draws their parameters. It needs
// plan.firmware to be filled in. When two kinds set the same field, as ChangedFlashByte and a
// queued file CRC do with the flash address, the later one stands.
void Apply(FaultKind kind, Random& random, FaultPlan& plan) {
  BootloaderFaults& faults = plan.unit.faults;
  switch (kind) {
    case FaultKind::Silent:
      faults.silent = true;
      break;
    case FaultKind::SilentUntil:
      // Mostly within the version request's 30 tries, now and then beyond.
      faults.silentUntilRequest = random.Between(2, 34);
      break;
    case FaultKind::SilentFrom:
      // Without retries the version and the erase are requests 1 and 2 and the write packets
      // follow. With 10 packets the writes are requests 3 to 12 and the draw runs from 2 to 14, so
      // silence can begin at the erase, in the writes or after them.
      faults.silentFromRequest = random.Between(2, 4 + WritePackets(plan.firmware));
      break;
    case FaultKind::Late:
      faults.answerDelay = milliseconds(random.Between(20, PerPacketMs(plan, 700, 20)));
      break;
    case FaultKind::Duplicate:
      faults.answerTwice = true;
      break;
    case FaultKind::Dropped:
      // Draws from a band of eleven values starting at the smallest allowed k, for 400 packets 26
      // to 36.
      faults.dropEveryKthAnswer = random.Between(FewestBetweenLosses(plan), FewestBetweenLosses(plan) + 10);
      break;
    case FaultKind::Corrupted:
      faults.corruptCrcEveryKthAnswer =
          random.Between(FewestBetweenLosses(plan), FewestBetweenLosses(plan) + 10);
      break;
    case FaultKind::ChangedFlashByte: {
      const std::uint32_t span = plan.firmware.highestEnd - plan.firmware.lowest;
      // highestEnd is one past the last byte, so the remainder keeps the address inside the file's
      // range.
      faults.corruptFlashAddress = plan.firmware.lowest + static_cast<std::uint32_t>(random.Next() % span);
      break;
    }
    case FaultKind::SlowErase:
      // Now and then past the erase interval, so the erase is sent again.
      faults.eraseTime =
          milliseconds(random.OneIn(5) ? random.Between(5000, 6500) : random.Between(50, 1500));
      break;
    case FaultKind::SlowProgramming:
      faults.programTimePerPacket = milliseconds(random.Between(5, PerPacketMs(plan, 600, 5)));
      break;
    case FaultKind::VanishInWrite:
      // The unit goes when the packet after this number arrives: 0 means the first write packet,
      // and the count less one means the last. The upper limit makes sure that it goes while
      // writing.
      plan.unit.vanishAfterWritePackets = random.Between(0, WritePackets(plan.firmware) - 1);
      break;
    case FaultKind::ForeignAnswers:
      plan.foreignEveryKthRead = random.Between(2, 20);
      plan.foreignPackets = DrawForeignPackets(random, plan.firmware);
      break;
    case FaultKind::QueuedBeforeSend: {
      // Each case in the table is equally likely, so the share of a command or moment follows from
      // how many rows it has.
      const QueuedCase& pick = QueuedCases()[random.Between<std::size_t>(0, QueuedCases().size() - 1)];
      QueueAnswer(plan, pick);
      break;
    }
  }
}

// Builds the queued answer with the command byte first and a CRC low byte first. The short forms
// carry one value byte where the full ones carry two.
std::vector<std::uint8_t> QueuedPacket(std::uint8_t command, QueuedValue value,
                                       const GeneratedHex& firmware) {
  const std::uint16_t crc = ComputeCheckRange(firmware.image, firmware.lowest, firmware.highestEnd).crc;
  const auto low = static_cast<std::uint8_t>(crc);
  const auto high = static_cast<std::uint8_t>(crc >> 8);
  switch (value) {
    // Leaves the switch for the bare command byte below, which is the form of the erase and write
    // answers.
    case QueuedValue::None:
      break;
    case QueuedValue::RightVersion:
      return {command, 1, 10};
    case QueuedValue::WrongVersion:
      return {command, 9, 9};
    case QueuedValue::ShortVersion:
      return {command, 1};
    case QueuedValue::FileCrc:
      return {command, low, high};
    case QueuedValue::OtherCrc:
      return {command, static_cast<std::uint8_t>(low ^ 0x5A), high};
    case QueuedValue::ShortCrc:
      return {command, low};
  }
  return {command};
}

}  // namespace

// Needs plan.firmware to be generated, for both the CRC in the packet and the address changed
// below.
void QueueAnswer(FaultPlan& plan, const QueuedCase& queued) {
  plan.queued = QueuedAnswers::Shape{queued.command, queued.moment,
                                     QueuedPacket(queued.command, queued.value, plan.firmware)};
  plan.queuedName = queued.name;
  // A queued answer with the file's CRC says that all is well, so the flash is made to differ from
  // the file. If the tool then believes the queued answer, it reports success over wrong flash,
  // which can be detected. The byte changed is in the middle of the range: for a span of 0x1000 it
  // is lowest + 0x800.
  if (queued.value == QueuedValue::FileCrc) {
    const std::uint32_t span = plan.firmware.highestEnd - plan.firmware.lowest;
    plan.unit.faults.corruptFlashAddress = plan.firmware.lowest + span / 2;
  }
}

const std::vector<QueuedCase>& QueuedCases() {
  using M = QueuedAnswers::Moment;
  using V = QueuedValue;
  // Built on the first call and kept, so references to it and its rows stay valid. DrawFaultPlan
  // picks rows by position: adding, removing or moving one changes which case a given seed meets.
  static const std::vector<QueuedCase> cases = {
      {"VersionBeforeFirstTryRight", BOOTCMD_VERSION, M::BeforeFirstTry, V::RightVersion},
      {"VersionBeforeFirstTryWrong", BOOTCMD_VERSION, M::BeforeFirstTry, V::WrongVersion},
      {"VersionBeforeFirstTryShort", BOOTCMD_VERSION, M::BeforeFirstTry, V::ShortVersion},
      {"VersionBeforeRetryRight", BOOTCMD_VERSION, M::BeforeRetry, V::RightVersion},
      {"VersionBeforeRetryWrong", BOOTCMD_VERSION, M::BeforeRetry, V::WrongVersion},
      {"VersionBeforeRetryShort", BOOTCMD_VERSION, M::BeforeRetry, V::ShortVersion},
      {"VersionShortInPlaceOfTheAnswer", BOOTCMD_VERSION, M::InPlaceOfFirstAnswer, V::ShortVersion},
      {"EraseBeforeFirstTry", BOOTCMD_ERASE, M::BeforeFirstTry, V::None},
      {"EraseBeforeRetry", BOOTCMD_ERASE, M::BeforeRetry, V::None},
      {"WriteBeforeFirstPacket", BOOTCMD_WRITE, M::BeforeFirstTry, V::None},
      {"WriteBeforeNextPacket", BOOTCMD_WRITE, M::BeforeNextWritePacket, V::None},
      {"WriteBeforeRetry", BOOTCMD_WRITE, M::BeforeRetry, V::None},
      {"CrcBeforeFirstTryFileCrc", BOOTCMD_CRC, M::BeforeFirstTry, V::FileCrc},
      {"CrcBeforeFirstTryOtherCrc", BOOTCMD_CRC, M::BeforeFirstTry, V::OtherCrc},
      {"CrcBeforeFirstTryShort", BOOTCMD_CRC, M::BeforeFirstTry, V::ShortCrc},
      {"CrcBeforeRetryFileCrc", BOOTCMD_CRC, M::BeforeRetry, V::FileCrc},
      {"CrcBeforeRetryOtherCrc", BOOTCMD_CRC, M::BeforeRetry, V::OtherCrc},
      {"CrcBeforeRetryShort", BOOTCMD_CRC, M::BeforeRetry, V::ShortCrc},
      {"CrcShortInPlaceOfTheAnswer", BOOTCMD_CRC, M::InPlaceOfFirstAnswer, V::ShortCrc},
      // Past the send: only the answers to later requests can outvote them.
      {"CrcAfterFirstTryFileCrc", BOOTCMD_CRC, M::AfterFirstTry, V::FileCrc},
      {"CrcAfterFirstTryOtherCrc", BOOTCMD_CRC, M::AfterFirstTry, V::OtherCrc},
      {"CrcSplitAcrossFirstTryFileCrc", BOOTCMD_CRC, M::SplitAcrossFirstTry, V::FileCrc},
      {"CrcSplitAcrossFirstTryOtherCrc", BOOTCMD_CRC, M::SplitAcrossFirstTry, V::OtherCrc},
      {"CrcFrameRestAfterFirstTryFileCrc", BOOTCMD_CRC, M::FrameRestAfterFirstTry, V::FileCrc},
      {"VersionSplitAcrossFirstTryWrong", BOOTCMD_VERSION, M::SplitAcrossFirstTry, V::WrongVersion},
      {"VersionFrameRestAfterFirstTryWrong", BOOTCMD_VERSION, M::FrameRestAfterFirstTry, V::WrongVersion},
      {"EraseFrameRestAfterFirstTry", BOOTCMD_ERASE, M::FrameRestAfterFirstTry, V::None},
      {"WriteFrameRestAfterFirstPacket", BOOTCMD_WRITE, M::FrameRestAfterFirstTry, V::None},
  };
  return cases;
}

const char* FaultKindName(FaultKind kind) {
  // Without a default label, compilers that check enum switches can point out a new kind that has
  // no name here.
  switch (kind) {
    case FaultKind::Silent:
      return "silent";
    case FaultKind::SilentUntil:
      return "silent-until-N";
    case FaultKind::SilentFrom:
      return "silent-from-N";
    case FaultKind::Late:
      return "late";
    case FaultKind::Duplicate:
      return "duplicate";
    case FaultKind::Dropped:
      return "dropped";
    case FaultKind::Corrupted:
      return "corrupted";
    case FaultKind::ChangedFlashByte:
      return "changed-flash-byte";
    case FaultKind::SlowErase:
      return "slow-erase";
    case FaultKind::SlowProgramming:
      return "slow-programming";
    case FaultKind::VanishInWrite:
      return "vanish-in-write";
    case FaultKind::ForeignAnswers:
      return "foreign-answers";
    case FaultKind::QueuedBeforeSend:
      return "queued-before-send";
  }
  // For a value that is none of the listed kinds.
  return "?";
}

std::string FaultPlan::Describe() const {
  const BootloaderFaults& f = unit.faults;
  std::string text =
      "run " + std::to_string(index) + " (" + std::to_string(firmwareOptions.size) + " bytes from +" +
      std::to_string(firmwareOptions.origin) + ", " + std::to_string(firmware.lines) + " lines, " +
      (earlierFirmware ? "over " + std::to_string(earlierFirmware->size) + " bytes" : "erased unit") + "):";
  if (kinds.empty()) text += " no fault";
  for (FaultKind kind : kinds) {
    text += std::string(" ") + FaultKindName(kind);
    switch (kind) {
      case FaultKind::SilentUntil:
        text += "=" + std::to_string(f.silentUntilRequest);
        break;
      case FaultKind::SilentFrom:
        text += "=" + std::to_string(f.silentFromRequest);
        break;
      case FaultKind::Late:
        text += "=" + std::to_string(f.answerDelay.count()) + "ms";
        break;
      case FaultKind::Dropped:
        text += "=" + std::to_string(f.dropEveryKthAnswer);
        break;
      case FaultKind::Corrupted:
        text += "=" + std::to_string(f.corruptCrcEveryKthAnswer);
        break;
      case FaultKind::ChangedFlashByte:
        // Printed in decimal: 0x9D000010 appears as 2634022928.
        text += "=" + std::to_string(f.corruptFlashAddress.value_or(0));
        break;
      case FaultKind::SlowErase:
        text += "=" + std::to_string(f.eraseTime.count()) + "ms";
        break;
      case FaultKind::SlowProgramming:
        text += "=" + std::to_string(f.programTimePerPacket.count()) + "ms";
        break;
      case FaultKind::VanishInWrite:
        text += "=" + std::to_string(unit.vanishAfterWritePackets);
        break;
      case FaultKind::ForeignAnswers:
        text += "=" + std::to_string(foreignEveryKthRead) + ":";
        for (const ForeignPacket& packet : foreignPackets) {
          text += "[";
          // Puts a space before each byte except the first after the bracket, so the bytes 04, 34,
          // 12 read "[04 34 12]".
          for (std::uint8_t b : packet) text += (text.back() == '[' ? "" : " ") + Hex(b);
          text += "]";
        }
        break;
      case FaultKind::QueuedBeforeSend:
        text += "=" + std::string(queuedName) + ":[";
        // Reads the optional without a check. In a drawn plan this kind is in the list only when
        // Apply has called QueueAnswer; code that adds the kind by itself must call it too.
        for (std::uint8_t b : queued->packet) text += (text.back() == '[' ? "" : " ") + Hex(b);
        text += "]";
        break;
      // These two have no parameter to print.
      case FaultKind::Silent:
      case FaultKind::Duplicate:
        break;
    }
  }
  return text;
}

FaultPlan DrawFaultPlan(std::uint64_t seed, int index) {
  // Derives the stream from seed and index alone, so one run can be drawn again without those
  // before it. The + 1 keeps index 0 from multiplying to zero and using the bare seed. The
  // unsigned product may wrap, which does no harm here.
  Random random(seed ^ (0xD1B54A32D192ED03ull * static_cast<std::uint64_t>(index + 1)));
  FaultPlan plan;
  plan.index = index;
  // Mostly files of hundreds of write packets, now and then a small one;
  // most start a little below a 64 KiB boundary and run across it.
  plan.firmwareOptions.size = random.OneIn(3) ? random.Between<std::uint32_t>(512, 4096)
                                              : random.Between<std::uint32_t>(4096, 100 * 1024);
  if (!random.OneIn(4)) {
    const std::uint32_t boundary = 0x10000u * random.Between<std::uint32_t>(1, 16);
    // The distance below the boundary is at most the file's size, so the file reaches the boundary
    // at least. With size 0x800, boundary 0x20000 and distance 0x300 it runs from 0x1FD00 to
    // 0x20500. The limit of 0xFFFF keeps the origin above the previous boundary and, for the first
    // one, above zero.
    plan.firmwareOptions.origin =
        boundary - random.Between<std::uint32_t>(1, std::min(plan.firmwareOptions.size, 0xFFFFu));
  }
  plan.firmwareOptions.crlf = random.OneIn(4);
  plan.firmwareOptions.bit31 = random.OneIn(4);
  // The file's contents get a seed of their own, so generating them takes nothing more from this
  // stream.
  plan.firmwareOptions.seed = random.Next();
  std::string error;
  GenerateHex(plan.firmwareOptions, plan.firmware, &error);
  // Most units hold an earlier firmware, which only the erase clears.
  if (!random.OneIn(4)) {
    HexGenOptions earlier;
    earlier.size = random.Between<std::uint32_t>(4096, 160 * 1024);
    earlier.seed = random.Next();
    plan.earlierFirmware = earlier;
  }

  // One run in eight meets no fault, two in eight meet two at once.
  const int draw = random.Between(1, 8);
  // A draw of 1 gives no fault, 2 to 6 give one, 7 and 8 give two.
  const int count = draw == 1 ? 0 : draw <= 6 ? 1 : 2;
  // A kind already chosen is drawn again, so two faults are always of different kinds. The loop
  // must ask for fewer kinds than exist, or it would not end.
  while (static_cast<int>(plan.kinds.size()) < count) {
    const FaultKind kind = DrawKind(random);
    if (std::find(plan.kinds.begin(), plan.kinds.end(), kind) == plan.kinds.end()) {
      plan.kinds.push_back(kind);
      // Draws this kind's parameters before the next kind is chosen, so the order of the kinds is
      // also the order of their draws.
      Apply(kind, random, plan);
    }
  }
  return plan;
}
