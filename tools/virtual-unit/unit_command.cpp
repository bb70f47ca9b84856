/*
 * Turns the command line into a UnitCommand: which front to use, its paths and serial, and the
 * faults the bootloader model is to show. ParseUnitCommand has the option reader collect each
 * value as text, then hands the non-empty ones to ApplyValue, which checks and stores them with
 * the help of the small parsers above it. Values are stored as they are met, so after a failure
 * the command may be partly filled and should not be used.
 */
#include "tools/virtual-unit/unit_command.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "cli/option_reader.h"

// Text only: an option is accepted because it stands in VALUE_OPTIONS or is registered in
// ParseUnitCommand, so a new one has to be added there as well as here.
const char UNIT_USAGE[] =
    "Usage: kelvox-virtual-unit [OPTIONS]\n"
    "A virtual Kelvox unit in its bootloader, as a HID device of this machine's\n"
    "kernel, so that any HID program finds and flashes it through hidraw. Prints\n"
    "its hidraw node and runs until SIGINT or SIGTERM; then prints how many requests\n"
    "it received.\n"
    "\n"
    "  --front uhid            create the device through /dev/uhid (default)\n"
    "  --front gadget          be a USB HID gadget (configfs, libcomposite, usb_f_hid)\n"
    "                          on the first USB device controller, e.g. dummy_hcd's\n"
    "  --uhid PATH             the uhid file (default /dev/uhid)\n"
    "  --save-flash FILE       on exit, write the image area 0x9D000000-0x9D4FFFFF raw\n"
    "  --serial TEXT           the serial number it shows (default kelvox-virtual-unit-PID)\n"
    "  --request-log FILE      write a line per request as it arrives: its time since\n"
    "                          boot in seconds and its command (41.237 erase)\n"
    "  --version-answer MAJ.MIN  answer this bootloader version (default 1.10)\n"
    "  --silent                never answer\n"
    "  --silent-until N        answer only from request N on\n"
    "  --silent-from N         answer no request from N on\n"
    "  --drop-every K          drop every K-th answer\n"
    "  --corrupt-crc-every K   send every K-th answer with a wrong CRC\n"
    "  --answer-twice          send every answer twice\n"
    "  --answer-delay MS       answer MS milliseconds late\n"
    "  --corrupt-flash ADDRESS change this flash byte before computing a CRC\n"
    "  --unasked-crc right|wrong  after answering the write packet that ends the\n"
    "                          file, send a CRC answer unasked: the file's CRC, or another\n"
    "  --unasked-crc-delay US[,US...]  send it US microseconds after that answer\n"
    "                          (default 0); several: one per update in turn\n"
    "  --unasked-crc-frame whole|split|rest  send it whole (default); split: a report\n"
    "                          that ends in its SOH, then the rest as the unit takes\n"
    "                          the next CRC request, before its answer; rest: only that\n"
    "  --crc-time MS           take MS milliseconds to answer a CRC request\n"
    "  --erase-time MS         take MS milliseconds to erase\n"
    "  --program-time MS       take MS milliseconds to program each write packet\n"
    "  -h, --help              show this text and exit\n"
    "  -V, --version           show the version and exit\n";

namespace {

// A whole number in [0, most]: decimal, or hexadecimal after 0x.
bool ParseNumber(std::string_view text, std::uint64_t most, std::uint64_t& value) {
  int base = 10;
  // A bare "0x" is too short to count as a prefix; it is read as decimal, stops at the x and is
  // refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value, base);
  // The whole text must be used up, so "12ms" fails, and so does "-1", as from_chars takes no
  // minus sign for an unsigned type. "0x1F" gives 31. value may already be overwritten when the
  // result is false, for instance by a number above most.
  return !text.empty() && failure == std::errc() && stop == end && value <= most;
}

bool ParseVersion(std::string_view text, BootloaderFaults& faults) {
  const std::size_t dot = text.find('.');
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  // The parts are separate whole numbers, not a decimal fraction: "1.10" gives major 1 and minor
  // 10. "1.2.3" fails because the second part, "2.3", is not a number. Nothing is stored in faults
  // until both parts are good.
  if (dot == std::string_view::npos || !ParseNumber(text.substr(0, dot), 255, major) ||
      !ParseNumber(text.substr(dot + 1), 255, minor)) {
    return false;
  }
  faults.versionMajor = static_cast<std::uint8_t>(major);
  faults.versionMinor = static_cast<std::uint8_t>(minor);
  return true;
}

// Microseconds, one or more, comma-separated.
bool ParseDelays(std::string_view text, std::vector<std::chrono::microseconds>& delays) {
  constexpr std::uint64_t MOST = std::numeric_limits<int>::max();
  for (;;) {
    const std::size_t comma = text.find(',');
    std::uint64_t value = 0;
    // Without a comma, substr gets npos as its length and takes all that is left. "0,500" gives
    // two delays, 0 and 500; "5," fails, because the text after the comma is empty.
    if (!ParseNumber(text.substr(0, comma), MOST, value)) {
      return false;
    }
    // Appended at once, so the delays before a bad one stay in the list when the parse fails.
    delays.emplace_back(value);
    if (comma == std::string_view::npos) {
      return true;
    }
    text.remove_prefix(comma + 1);
  }
}

// The position here ties a name to its slot in ParseUnitCommand's values and sets the order in
// which options are applied. A name added here needs its own branch in ApplyValue, or its number
// would end up in the last else there, as the program time.
constexpr const char* VALUE_OPTIONS[] = {
    "--front",
    "--uhid",
    "--save-flash",
    "--version-answer",
    "--corrupt-flash",
    "--silent-until",
    "--silent-from",
    "--drop-every",
    "--corrupt-crc-every",
    "--answer-delay",
    "--erase-time",
    "--program-time",
    "--serial",
    "--unasked-crc",
    "--request-log",
    "--crc-time",
    "--unasked-crc-delay",
    "--unasked-crc-frame",
};

// Applies one option that takes a value; false when the value is bad.
bool ApplyValue(std::string_view name, std::string_view value, UnitCommand& command) {
  BootloaderFaults& faults = command.faults;
  constexpr std::uint64_t MOST_INT = std::numeric_limits<int>::max();
  std::uint64_t number = 0;
  if (name == "--front") {
    // Stored before it is checked; the return value tells whether it may be used.
    command.front = value;
    return value == "uhid" || value == "gadget";
  }
  // The three paths share one rule, not to be empty, so the conditional only picks which string is
  // assigned.
  if (name == "--uhid" || name == "--save-flash" || name == "--request-log") {
    (name == "--uhid"         ? command.uhidPath
     : name == "--save-flash" ? command.saveFlash
                              : command.requestLog) = value;
    return !value.empty();
  }
  if (name == "--serial") {
    command.serial = value;
    return !value.empty();
  }
  if (name == "--unasked-crc") {
    faults.unaskedCrc = value == "right"   ? BootloaderFaults::UnaskedCrc::Right
                        : value == "wrong" ? BootloaderFaults::UnaskedCrc::Wrong
                                           : BootloaderFaults::UnaskedCrc::None;
    // None doubles as the mark of an unknown word, so the option can't be used to ask for None.
    return faults.unaskedCrc != BootloaderFaults::UnaskedCrc::None;
  }
  if (name == "--unasked-crc-delay") {
    return ParseDelays(value, faults.unaskedCrcDelays);
  }
  if (name == "--unasked-crc-frame") {
    using Frame = BootloaderFaults::UnaskedCrcFrame;
    // An unknown word also ends up as Whole here, so the next line has to compare the words
    // themselves.
    faults.unaskedCrcFrame = value == "split" ? Frame::Split : value == "rest" ? Frame::Rest : Frame::Whole;
    return value == "whole" || value == "split" || value == "rest";
  }
  if (name == "--version-answer") {
    return ParseVersion(value, faults);
  }
  if (name == "--corrupt-flash") {
    // Parsed apart from the numbers below because an address needs all 32 bits: 0x9D000000 is
    // 2634022912, above the largest int.
    if (!ParseNumber(value, std::numeric_limits<std::uint32_t>::max(), number)) {
      return false;
    }
    faults.corruptFlashAddress = static_cast<std::uint32_t>(number);
    return true;
  }
  // The options left all take a number that fits an int, which makes the cast below lossless. It
  // is prepared both as a count and as milliseconds, and the name decides which is used.
  if (!ParseNumber(value, MOST_INT, number)) {
    return false;
  }
  const int whole = static_cast<int>(number);
  const std::chrono::milliseconds time(whole);
  if (name == "--silent-until") {
    faults.silentUntilRequest = whole;
  } else if (name == "--silent-from") {
    faults.silentFromRequest = whole;
  } else if (name == "--drop-every") {
    faults.dropEveryKthAnswer = whole;
  } else if (name == "--corrupt-crc-every") {
    faults.corruptCrcEveryKthAnswer = whole;
  } else if (name == "--answer-delay") {
    faults.answerDelay = time;
  } else if (name == "--erase-time") {
    faults.eraseTime = time;
  } else if (name == "--crc-time") {
    faults.crcTime = time;
  } else {
    // Only --program-time is left by now.
    faults.programTimePerPacket = time;
  }
  return true;
}

}  // namespace

bool ParseUnitCommand(int argc, const char* const* argv, UnitCommand& command, std::string* error) {
  constexpr std::size_t VALUES = std::size(VALUE_OPTIONS);
  std::array<std::string, VALUES> values;
  OptionReader reader;
  reader.HelpAndVersion(command.help, command.version);
  reader.Switch("--silent", command.faults.silent);
  reader.Switch("--answer-twice", command.faults.answerTwice);
  // Values are kept as text first, each in the slot with its option's index, and are judged only
  // after the whole line has been read.
  for (std::size_t i = 0; i < VALUES; ++i) reader.Value(VALUE_OPTIONS[i], values[i]);
  *error = reader.Read({argv, static_cast<std::size_t>(argc)});
  // error is written on success too, where it becomes empty, so it must not be null.
  if (!error->empty()) return false;
  for (std::size_t i = 0; i < VALUES; ++i) {
    // An empty slot counts as an option not given, and the command keeps what it held. Options are
    // applied in table order, not in the order typed, so with two bad values the one earlier in
    // the table is reported.
    if (!values[i].empty() && !ApplyValue(VALUE_OPTIONS[i], values[i], command)) {
      *error = "bad option: " + std::string(VALUE_OPTIONS[i]) + " " + values[i];
      return false;
    }
  }
  return true;
}
