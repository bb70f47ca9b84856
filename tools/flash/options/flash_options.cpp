#include "tools/flash/options/flash_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <utility>
#include <vector>

#include "cli/option_reader.h"
#include "tools/flash/verdict/exit_status.h"

namespace {

constexpr std::string_view USAGE =
    R"(Usage: kelvox-flash [--firmware PATH] [--dry-run] [--report FILE]
                    [--wait[=SECONDS]]
       kelvox-flash --virtual-unit [--usb-timing] [--virtual-flash FILE]
                    [--save-flash FILE] [--virtual-fault KIND]
                    [--firmware PATH] [--dry-run]
       kelvox-flash --list [--json]
       kelvox-flash [--device NODE | --port PATH | --serial TEXT] [OPTIONS]
       kelvox-flash --virtual-units N [OPTIONS]
       kelvox-flash --all [--wait[=SECONDS] [--settle SECONDS]] [OPTIONS]
       kelvox-flash --continuous [OPTIONS]
       kelvox-flash --help | --version

Replaces the firmware of a Kelvox unit attached by USB while it runs its
bootloader: erases the unit, writes the firmware file into it and has the
unit compute a CRC over what it received, which must equal the file's.
The log goes to standard output as it is written, followed by the verdict
as one line: "info: Update Success", or "error: " and what went wrong, with
the cause and a hint on the indented lines below it.

Options:
  --firmware PATH       the Intel HEX firmware file (default:
                        Kelvox_Ver110_Main.hex beside this executable)
  --dry-run             check the file and the unit, then stop after the
                        unit's version answer: nothing is erased or written
  --wait[=SECONDS]      when no unit is attached, print "Waiting for a
                        unit..." and wait for one to be plugged in, at most
                        SECONDS (1 to 86400; without: as long as it takes)
  --virtual-unit        flash the built-in virtual unit instead of a real one
  --usb-timing          give the virtual unit USB full-speed timing (one
                        report per 1 ms frame each way, erase and
                        programming times)
  --virtual-flash FILE  start the virtual unit with FILE in its image area
                        (raw bytes from 0x9D000000, as --save-flash writes
                        them; at most 5 MiB), as an earlier firmware left it
  --save-flash FILE     when the run ends, whatever its verdict, write the
                        virtual unit's flash 0x9D000000-0x9D4FFFFF (5 MiB)
                        to FILE as raw bytes
  --virtual-fault KIND  make the virtual unit misbehave, to see how a fault
                        is reported: "silent" (it never answers) or
                        "bad-flash" (a byte changes before the CRC, so the
                        verification fails)
  --virtual-faults N=KIND[,N=KIND...]
                        with --virtual-units: unit N (1 for VIRTUAL-0001)
                        misbehaves as KIND, each other unit as
                        --virtual-fault says (a rack with a few faulty
                        units, for demonstrations and tests)
  --report FILE         append one JSON line per unit to FILE as its verdict
                        falls: time, port, serial, firmware file and its
                        SHA-256, check range and CRC, bootloader version,
                        verdict, exit status and duration
  --list                list the attached units, one line each: node, USB
                        port path, serial number, manufacturer, product
                        and release; with a choice, the chosen unit only
  --json                with --list: the same as a JSON array, one object
                        per unit
  --device NODE         flash the unit at this hidraw node (/dev/hidraw3)
  --port PATH           flash the unit on this USB port path (1-2.3: the
                        bus, then the port of each hub; stable per socket)
  --serial TEXT         flash the unit with this serial number
                        With several units attached, one must be chosen;
                        with one, it is used.
  --virtual-units N     N built-in virtual units (1 to 32), each with its
                        own serial number (VIRTUAL-0001, ...) and no USB
                        port; the other --virtual-unit options apply to
                        each, --save-flash to the one flashed
  --all                 flash every unit attached at once, each in a child
                        process of its own; each line carries the unit's
                        USB port path, or its node ("[1-2.3] Erace
                        Flash..."), and a table of each unit's verdict ends
                        the run; with --list, the same as --list alone
  --continuous          the production line: flash each unit as it is
                        plugged in (and those attached at the start),
                        several at once, with a tally (flashed, failed)
                        after each verdict, until Ctrl-C or SIGTERM; a unit
                        left plugged in is not flashed again
  --settle SECONDS      with --all --wait: once a first unit is there, wait
                        until no further unit has come for SECONDS (0 to
                        600, default 2), then flash every unit attached
  --expect-sha256 HEX   refuse a firmware file whose SHA-256 is not HEX
                        (64 hex digits) before any unit is touched or
                        waited for: a production job pinned to a release
  --events-fd FD        (for the tool's own child processes) tell the
                        parent what happens, as one JSON object a line
  -h, --help            show this help and exit
  --version             show the version and exit

)";

struct Fault {
  std::string_view name;
  VirtualFault fault;
};
constexpr std::array<Fault, 2> FAULTS{
    {{"silent", VirtualFault::Silent}, {"bad-flash", VirtualFault::BadFlash}}};

constexpr long long LONGEST_WAIT_S = 24 * 60 * 60;
constexpr long long LONGEST_SETTLE_S = 600;
// Enough for any bench this tool drives from one process.
constexpr int MOST_VIRTUAL_UNITS = 32;

// Whole seconds from lowest to highest; false for anything else.
bool ReadSeconds(const std::string& text, long long lowest, long long highest,
                 std::chrono::seconds& seconds) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (text.empty() || failure != std::errc() || stop != end || value < lowest || value > highest)
    return false;
  seconds = std::chrono::seconds(value);
  return true;
}

bool ReadCount(const std::string& text, int lowest, int highest, int& count) {
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, count);
  return !text.empty() && failure == std::errc() && stop == end && count >= lowest && count <= highest;
}

const Fault* FindFault(std::string_view name) {
  const auto* known =
      std::find_if(FAULTS.begin(), FAULTS.end(), [&](const Fault& f) { return f.name == name; });
  return known == FAULTS.end() ? nullptr : known;
}

// "3=silent,7=bad-flash": each unit's number and its fault.
bool ReadFaultsAt(const std::string& text, int units, std::map<int, VirtualFault>& faults) {
  std::string_view rest = text;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const std::size_t equals = item.find('=');
    int number = 0;
    const Fault* fault = equals == std::string_view::npos ? nullptr : FindFault(item.substr(equals + 1));
    if (fault == nullptr || !ReadCount(std::string(item.substr(0, equals)), 1, units, number)) return false;
    faults[number] = fault->fault;
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

bool IsSha256(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Everything the command line can hold, as read, before it is checked.
struct Texts {
  bool help = false;
  bool version = false;
  bool usbTiming = false;
  std::string fault;
  std::string faultsAt;
  std::string waitSeconds;
  bool list = false;
  bool json = false;
  std::string device;
  std::string port;
  std::string serial;
  std::string virtualUnits;
  bool all = false;
  bool continuous = false;
  std::string settle;
  std::string expectSha256;
  std::string eventsFd;
};

// An option that needs another, or that cannot stand beside another.
struct Rule {
  enum class Kind { Needs, Excludes };
  Kind kind;
  const char* option;
  bool given;
  const char* other;
  bool otherGiven;
};

std::string CheckRules(std::span<const Rule> rules) {
  for (const Rule& rule : rules) {
    if (!rule.given) continue;
    if (rule.kind == Rule::Kind::Needs && !rule.otherGiven) {
      return std::string("option ") + rule.option + " needs " + rule.other;
    }
    if (rule.kind == Rule::Kind::Excludes && rule.otherGiven) {
      return std::string("option ") + rule.option + " cannot be given with " + rule.other;
    }
  }
  return {};
}

std::string ReadChoice(const Texts& texts, FlashOptions& options) {
  const std::pair<UnitChoice::By, const std::string*> choices[] = {{UnitChoice::By::Device, &texts.device},
                                                                   {UnitChoice::By::Port, &texts.port},
                                                                   {UnitChoice::By::Serial, &texts.serial}};
  for (const auto& [by, text] : choices) {
    if (text->empty()) continue;
    if (options.choice.by != UnitChoice::By::Nothing) {
      return "options " + ChoiceOption(options.choice) + " and " + ChoiceOption({by, *text}) +
             " cannot be given together: choose the unit one way";
    }
    options.choice = {by, *text};
  }
  return CheckChoiceForm(options.choice);
}

// The values, each on its own.
std::string ReadValues(const Texts& texts, FlashOptions& options) {
  if (std::string bad = ReadChoice(texts, options); !bad.empty()) return bad;
  if (!texts.virtualUnits.empty() &&
      !ReadCount(texts.virtualUnits, 1, MOST_VIRTUAL_UNITS, options.virtualUnits)) {
    return "bad --virtual-units '" + texts.virtualUnits + "' (a number from 1 to " +
           std::to_string(MOST_VIRTUAL_UNITS) + ")";
  }
  if (!texts.fault.empty()) {
    const Fault* known = FindFault(texts.fault);
    if (known == nullptr) return "unknown fault '" + texts.fault + "' (silent or bad-flash)";
    options.virtualFault = known->fault;
  }
  if (!texts.faultsAt.empty() && options.virtualUnits > 0 &&
      !ReadFaultsAt(texts.faultsAt, options.virtualUnits, options.virtualFaultsAt)) {
    return "bad --virtual-faults '" + texts.faultsAt + "' (N=KIND,... with N from 1 to " +
           std::to_string(options.virtualUnits) + ", KIND silent or bad-flash)";
  }
  if (!texts.waitSeconds.empty()) {
    std::chrono::seconds limit{};
    if (!ReadSeconds(texts.waitSeconds, 1, LONGEST_WAIT_S, limit)) {
      return "option --wait takes whole seconds from 1 to " + std::to_string(LONGEST_WAIT_S) + ", not '" +
             texts.waitSeconds + "'";
    }
    options.waitLimit = limit;
  }
  if (!texts.settle.empty() && !ReadSeconds(texts.settle, 0, LONGEST_SETTLE_S, options.settle)) {
    return "option --settle takes whole seconds from 0 to " + std::to_string(LONGEST_SETTLE_S) + ", not '" +
           texts.settle + "'";
  }
  if (!texts.expectSha256.empty()) {
    if (!IsSha256(texts.expectSha256)) {
      return "bad --expect-sha256 '" + texts.expectSha256 + "' (the file's SHA-256 as 64 hex digits)";
    }
    options.expectSha256 = texts.expectSha256;
    std::transform(options.expectSha256.begin(), options.expectSha256.end(), options.expectSha256.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  if (!texts.eventsFd.empty() && !ReadCount(texts.eventsFd, 3, 1 << 20, options.eventsFd)) {
    return "bad --events-fd '" + texts.eventsFd + "' (an open descriptor from 3 on)";
  }
  return {};
}

// How the options stand beside each other, first fault first.
std::string CheckTogether(const Texts& texts, const FlashOptions& options) {
  const bool virtualOne = options.virtualUnit;
  const bool virtualMany = options.virtualUnits > 0;
  const bool chosen = options.choice.by != UnitChoice::By::Nothing;
  if (virtualOne && virtualMany) return "options --virtual-unit and --virtual-units cannot be given together";
  if (virtualOne && chosen) {
    return "option " + ChoiceOption(options.choice) +
           " chooses among several units, and --virtual-unit is one (try --virtual-units N)";
  }
  using Kind = Rule::Kind;
  const bool virtualAny = virtualOne || virtualMany;
  const bool saveFlash = !options.saveFlashPath.empty();
  const Rule listRules[] = {
      {Kind::Needs, "--json", texts.json, "--list", texts.list},
      {Kind::Excludes, "--list", texts.list, "--firmware", !options.firmwarePath.empty()},
      {Kind::Excludes, "--list", texts.list, "--dry-run", options.dryRun},
      {Kind::Excludes, "--list", texts.list, "--save-flash", saveFlash},
      {Kind::Excludes, "--list", texts.list, "--expect-sha256", !options.expectSha256.empty()},
      {Kind::Needs, "--usb-timing", texts.usbTiming, "--virtual-unit", virtualAny},
      {Kind::Needs, "--virtual-flash", !options.virtualFlashPath.empty(), "--virtual-unit", virtualAny},
      {Kind::Needs, "--save-flash", saveFlash, "--virtual-unit", virtualAny},
      {Kind::Needs, "--virtual-fault", !texts.fault.empty(), "--virtual-unit", virtualAny},
      {Kind::Needs, "--virtual-faults", !texts.faultsAt.empty(), "--virtual-units", virtualMany},
      {Kind::Needs, "--events-fd", options.eventsFd >= 0, "--device",
       options.choice.by == UnitChoice::By::Device},
  };
  if (std::string bad = CheckRules(listRules); !bad.empty()) return bad;

  if (texts.all && texts.continuous) return "options --all and --continuous cannot be given together";
  if (!texts.all && !texts.continuous) {
    const Rule alone[] = {{Kind::Needs, "--settle", !texts.settle.empty(), "--all --wait", false}};
    return CheckRules(alone);
  }
  const char* const name = texts.all ? "--all" : "--continuous";
  // --list --all lists every unit, as --list alone does.
  if (texts.all && texts.list) return {};
  if (chosen) {
    return std::string("option ") + name + " flashes every unit; it cannot be given with " +
           ChoiceOption(options.choice);
  }
  if (virtualOne) {
    return std::string("option ") + name +
           " flashes several units, and --virtual-unit is one (try --virtual-units N)";
  }
  const Rule severalRules[] = {
      {Kind::Excludes, "--list", texts.list, name, true},
      // One file cannot hold the flash of several units.
      {Kind::Excludes, name, true, "--save-flash", saveFlash},
      // A production line flashes; it has no use for a run that stops short.
      {Kind::Excludes, name, texts.continuous, "--dry-run", options.dryRun},
      // It waits for units by itself.
      {Kind::Excludes, name, texts.continuous, "--wait", options.wait},
      {Kind::Needs, "--settle", !texts.settle.empty(), "--all --wait", texts.all && options.wait},
      {Kind::Excludes, name, true, "--events-fd", options.eventsFd >= 0},
  };
  return CheckRules(severalRules);
}

}  // namespace

std::string_view FlashUsage() {
  static const std::string usage = std::string(USAGE) + "\n" + ExitStatusHelp();
  return usage;
}

ParsedArguments ParseFlashArguments(std::span<const char* const> arguments) {
  ParsedArguments parsed;
  FlashOptions& options = parsed.options;
  Texts texts;

  OptionReader reader;
  reader.HelpAndVersion(texts.help, texts.version);
  reader.Value("--firmware", options.firmwarePath);
  reader.Switch("--dry-run", options.dryRun);
  reader.Switch("--virtual-unit", options.virtualUnit);
  reader.Switch("--usb-timing", texts.usbTiming);
  reader.Value("--virtual-flash", options.virtualFlashPath);
  reader.Value("--save-flash", options.saveFlashPath);
  reader.Value("--virtual-fault", texts.fault);
  reader.Value("--virtual-faults", texts.faultsAt);
  reader.Value("--report", options.reportPath);
  reader.OptionalValue("--wait", options.wait, texts.waitSeconds);
  reader.Switch("--list", texts.list);
  reader.Switch("--json", texts.json);
  reader.Value("--device", texts.device);
  reader.Value("--port", texts.port);
  reader.Value("--serial", texts.serial);
  reader.Value("--virtual-units", texts.virtualUnits);
  reader.Switch("--all", texts.all);
  reader.Switch("--continuous", texts.continuous);
  reader.Value("--settle", texts.settle);
  reader.Value("--expect-sha256", texts.expectSha256);
  reader.Value("--events-fd", texts.eventsFd);
  parsed.error = reader.Read(arguments);
  if (parsed.error.empty()) parsed.error = ReadValues(texts, options);
  if (parsed.error.empty()) parsed.error = CheckTogether(texts, options);
  if (!parsed.error.empty()) return parsed;

  options.usbTiming = texts.usbTiming;
  options.listUnits = texts.list;
  options.listJson = texts.json;
  // The options of the virtual unit apply to each of several.
  if (options.virtualUnits > 0) options.virtualUnit = true;
  options.allUnits = texts.all && !texts.list;
  options.continuous = texts.continuous;
  if (texts.help || texts.version) options.action = texts.help ? FlashAction::Help : FlashAction::Version;
  return parsed;
}
