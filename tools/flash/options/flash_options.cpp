/*
 * Turns the arguments after the program name into FlashOptions or a single error message, and also
 * supplies the help text and the reason for a missing firmware file. An OptionReader puts some
 * values straight into the options and the rest, still unchecked, into a Texts. ReadValues then
 * converts those texts one by one, and CheckTogether judges how the options combine. Each stage
 * runs only if the one before reported nothing, because the later ones rely on what the earlier
 * ones stored. Throughout, an empty string returned means no fault. Fields that depend on several
 * options at once are derived last, after the checks have passed.
 */
#include "tools/flash/options/flash_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "cli/option_reader.h"
#include "line/children/handed_node.h"
#include "line/verdict/exit_status.h"

namespace {

// Plain text, tied to nothing in the parser: an option registered in ParseFlashArguments shows up
// in --help only if it is written here as well. --events-fd, for one, is read but not listed.
// FlashUsage adds the exit statuses below it.
constexpr std::string_view USAGE =
    R"(Usage: kelvox-flash [OPTIONS] [FIRMWARE]
       kelvox-flash --list [--json] [--device NODE | --port PATH | --serial TEXT]
       kelvox-flash --all | --continuous [OPTIONS] [FIRMWARE]
       kelvox-flash history [OPTIONS]   (kelvox-flash history --help)

Flashes FIRMWARE (Intel HEX; default: Kelvox_Ver110_Main.hex beside this
executable) into a Kelvox unit that runs its bootloader and has the unit
check it by CRC. The log goes to standard output, errors to standard error.

  -f, --firmware PATH     the firmware file, as FIRMWARE
  -n, --dry-run           check the file and the unit; erase and write nothing
  -w, --wait[=SECONDS]    wait for a unit to be plugged in (at most SECONDS)
  -l, --list              list the attached units (--json: as JSON)
  -d, --device NODE       flash the unit at this hidraw node (/dev/hidraw3)
  -p, --port PATH         flash the unit on this USB port path (1-2.3)
  -s, --serial TEXT       flash the unit with this serial number
  -q, --quiet             print only the verdict line and errors
  -v, --verbose           trace each request and answer (-vv: with bytes)
      --log FILE, --json  that trace to FILE; the verdict as JSON on standard output
      --progress=KIND     bar, lines or none (default: bar on a terminal)
      --report FILE       append a JSON record of each unit's run to FILE
      --history FILE      keep each record in this history (--no-history: none)
      --expect-sha256 HEX refuse a firmware file of another SHA-256
      --trusted-key FILE  trust this key too; --require-signature: refuse unsigned
      --check, --allow-downgrade  check FIRMWARE, touching no unit; flash an older signed release
      --all, --continuous  every unit attached, or each as it comes until Ctrl-C
      --settle SECONDS    with --all --wait: no new unit for SECONDS first
      --count K, --socket-failures N  stop after K good; hold after N failures
      --virtual-unit      the built-in virtual unit instead (--virtual-units N: N)
      --usb-timing        give the virtual units USB full-speed timing
      --virtual-flash FILE, --save-flash FILE  its flash from FILE, or to FILE at the end
      --virtual-fault KIND, --virtual-faults N=KIND,...  silent or bad-flash units
  -h, --help, -V, --version  show this help, or the version, and exit
)";

// Runs parallel to PROGRESS_STYLES: the index of a word here picks the style there, so both must
// keep the same order and length. "lines" is at 1 and gives ProgressStyle::Lines. Auto has no
// word; it is what stays when --progress is not given.
constexpr std::string_view PROGRESS_KINDS[] = {"bar", "lines", "none"};
constexpr ProgressStyle PROGRESS_STYLES[] = {ProgressStyle::Bar, ProgressStyle::Lines, ProgressStyle::None};

// 86400 seconds, one day. It bounds only a limit that is given; --wait without a number has none.
constexpr long long LONGEST_WAIT_S = 24 * 60 * 60;
constexpr long long LONGEST_SETTLE_S = 600;
// Enough for any bench this tool drives from one process.
constexpr int MOST_VIRTUAL_UNITS = 32;
constexpr int MOST_COUNT = 1000000;
constexpr int MOST_SOCKET_FAILURES = 100;

// Whole seconds from lowest to highest; false for anything else.
bool ReadSeconds(const std::string& text, long long lowest, long long highest,
                 std::chrono::seconds& seconds) {
  // Parsed into a local first, so seconds keeps its old value, such as the default settle time,
  // when the text is refused.
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  // from_chars skips no blanks and takes no leading '+', and it stops at the first character that
  // does not fit. "5s" therefore fails on stop != end, a number too large for long long fails on
  // the error code, and "-1" parses but falls below lowest.
  if (text.empty() || failure != std::errc() || stop != end || value < lowest || value > highest)
    return false;
  seconds = std::chrono::seconds(value);
  return true;
}

// Strict in the same way as ReadSeconds, but it parses straight into count: with a highest of 32,
// "99" returns false and still leaves 99 in count. Callers must not use count after a false.
bool ReadCount(const std::string& text, int lowest, int highest, int& count) {
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, count);
  return !text.empty() && failure == std::errc() && stop == end && count >= lowest && count <= highest;
}

// "3=silent,7=bad-flash": each unit's number and its fault.
bool ReadFaultsAt(const std::string& text, int units, std::map<int, VirtualFault>& faults) {
  // Takes one item per turn. With 8 units, "3=silent,7=bad-flash" has its comma at 8, so the first
  // item is "3=silent"; dropping 9 characters leaves "7=bad-flash", which has no comma and ends
  // the loop. A trailing comma leaves an empty item, which is refused for lack of an '='.
  std::string_view rest = text;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const std::size_t equals = item.find('=');
    int number = 0;
    const VirtualFaultName* fault =
        equals == std::string_view::npos ? nullptr : FindVirtualFault(item.substr(equals + 1));
    // The null test has to come first: an item without '=' has no fault, and so its missing
    // position is not used to cut out the number.
    if (fault == nullptr || !ReadCount(std::string(item.substr(0, equals)), 1, units, number)) return false;
    // A unit named twice keeps its last fault. Items read before a bad one stay in the map even
    // though the result is false.
    faults[number] = fault->fault;
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

// Takes digits of either case; ReadValues lowers them when it stores the value.
bool IsSha256(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Everything the command line can hold, as read, before it is checked.
struct Texts {
  // For the strings here, empty is read as not given, and the checks further down rest on that.
  bool help = false;
  bool version = false;
  std::string firmwareOption;
  std::vector<std::string> operands;
  bool usbTiming = false;
  std::string progress;
  std::string fault;
  std::string faultsAt;
  // Only the number given to --wait; that the option was given at all is in options.wait.
  std::string waitSeconds;
  bool list = false;
  bool check = false;
  // Means two things depending on --list, so it is split into json and listJson once the checks
  // have passed.
  bool json = false;
  // At most one of device, port and serial may be filled; ReadChoice refuses a second.
  std::string device;
  std::string port;
  std::string serial;
  std::string virtualUnits;
  bool all = false;
  bool continuous = false;
  std::string settle;
  std::string count;
  std::string socketFailures;
  std::string expectSha256;
  std::string eventsFd;
};

// An option that needs another, or that cannot stand beside another.
struct Rule {
  // Needs is broken when given is true and otherGiven is false, Excludes when both are true. A
  // rule whose given is false cannot be broken.
  enum class Kind { Needs, Excludes };
  Kind kind;
  // This and other serve only the message, so they may be wording such as "a firmware file" as
  // well as an option's name. The two flags alone decide.
  const char* option;
  bool given;
  const char* other;
  bool otherGiven;
};

// Reports the first broken rule in the order of the array, so the order of a table settles which
// message the user sees when several are broken. --count 5 without --continuous gives "option
// --count needs --continuous".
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

// Relies on options.choice still being Nothing on entry, since that is how a second choice is
// noticed. With --port 1-2.3 and --serial A1, the port is stored first, then the serial finds the
// choice taken and both are named in the message.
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
  // Reached with no choice made as well, so the form check also sees a choice of Nothing.
  return CheckChoiceForm(options.choice);
}

// --firmware PATH or the one operand, never both.
std::string ReadFirmware(const Texts& texts, FlashOptions& options) {
  if (texts.operands.size() > 1) return "one firmware file at most; unexpected '" + texts.operands[1] + "'";
  if (!texts.operands.empty()) {
    // An empty firmwarePath means that no file was named, and main then takes the one beside the
    // executable. Without this test, an empty argument, as from an unset shell variable, would
    // flash that default file.
    if (texts.operands.front().empty()) return "the firmware file's path is empty";
    if (!texts.firmwareOption.empty()) {
      return "the firmware file is given twice: --firmware " + texts.firmwareOption + " and '" +
             texts.operands.front() + "'";
    }
    options.firmwarePath = texts.operands.front();
  } else {
    // Stays empty when neither form was given; MissingFirmwareReason and main then turn to the
    // default file.
    options.firmwarePath = texts.firmwareOption;
  }
  return {};
}

// The values, each on its own.
std::string ReadValues(const Texts& texts, FlashOptions& options) {
  // The first bad value ends the reading, so options may be only partly filled when a message
  // comes back.
  if (std::string bad = ReadFirmware(texts, options); !bad.empty()) return bad;
  if (std::string bad = ReadChoice(texts, options); !bad.empty()) return bad;
  if (!texts.progress.empty()) {
    const auto* kind = std::find(std::begin(PROGRESS_KINDS), std::end(PROGRESS_KINDS), texts.progress);
    if (kind == std::end(PROGRESS_KINDS))
      return "bad --progress '" + texts.progress + "' (bar, lines or none)";
    // The distance from the start of PROGRESS_KINDS is the index into PROGRESS_STYLES.
    options.progress = PROGRESS_STYLES[kind - std::begin(PROGRESS_KINDS)];
  }
  if (!texts.virtualUnits.empty() &&
      !ReadCount(texts.virtualUnits, 1, MOST_VIRTUAL_UNITS, options.virtualUnits)) {
    return "bad --virtual-units '" + texts.virtualUnits + "' (a number from 1 to " +
           std::to_string(MOST_VIRTUAL_UNITS) + ")";
  }
  if (!texts.fault.empty()) {
    const VirtualFaultName* known = FindVirtualFault(texts.fault);
    if (known == nullptr) return "unknown fault '" + texts.fault + "' (silent or bad-flash)";
    options.virtualFault = known->fault;
  }
  // Must follow the reading of --virtual-units, whose number is the highest unit allowed here.
  // When that is 0 the text is left unread, and CheckTogether reports that --virtual-faults needs
  // --virtual-units.
  if (!texts.faultsAt.empty() && options.virtualUnits > 0 &&
      !ReadFaultsAt(texts.faultsAt, options.virtualUnits, options.virtualFaultsAt)) {
    return "bad --virtual-faults '" + texts.faultsAt + "' (N=KIND,... with N from 1 to " +
           std::to_string(options.virtualUnits) + ", KIND silent or bad-flash)";
  }
  if (!texts.waitSeconds.empty()) {
    // A local, so that waitLimit stays without a value, which means waiting as long as it takes,
    // unless a number was given and accepted.
    std::chrono::seconds limit{};
    if (!ReadSeconds(texts.waitSeconds, 1, LONGEST_WAIT_S, limit)) {
      return "option --wait takes whole seconds from 1 to " + std::to_string(LONGEST_WAIT_S) + ", not '" +
             texts.waitSeconds + "'";
    }
    options.waitLimit = limit;
  }
  // Unlike --wait, 0 is allowed here. When the option is absent, settle keeps its default of
  // DEFAULT_SETTLE_S.
  if (!texts.settle.empty() && !ReadSeconds(texts.settle, 0, LONGEST_SETTLE_S, options.settle)) {
    return "option --settle takes whole seconds from 0 to " + std::to_string(LONGEST_SETTLE_S) + ", not '" +
           texts.settle + "'";
  }
  if (!texts.count.empty() && !ReadCount(texts.count, 1, MOST_COUNT, options.count)) {
    return "option --count takes a number of good units from 1 to " + std::to_string(MOST_COUNT) + ", not '" +
           texts.count + "'";
  }
  // 0 is a real setting, not a missing one: it turns the hold off. An absent option leaves
  // DEFAULT_SOCKET_FAILURES in place.
  if (!texts.socketFailures.empty() &&
      !ReadCount(texts.socketFailures, 0, MOST_SOCKET_FAILURES, options.socketFailures)) {
    return "option --socket-failures takes a number of failures from 0 (never held) to " +
           std::to_string(MOST_SOCKET_FAILURES) + ", not '" + texts.socketFailures + "'";
  }
  if (!texts.expectSha256.empty()) {
    if (!IsSha256(texts.expectSha256)) {
      return "bad --expect-sha256 '" + texts.expectSha256 + "' (the file's SHA-256 as 64 hex digits)";
    }
    options.expectSha256 = texts.expectSha256;
    // Stored in lower case, so both spellings of a digest give the same string. The lambda takes
    // unsigned char because std::tolower is undefined for negative values other than EOF.
    std::transform(options.expectSha256.begin(), options.expectSha256.end(), options.expectSha256.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  // Starts at 3 because 0, 1 and 2 are the standard streams, and ends at 1048576. Only the number
  // is judged here; main asks fcntl whether the descriptor is open.
  if (!texts.eventsFd.empty() && !ReadCount(texts.eventsFd, 3, 1 << 20, options.eventsFd)) {
    return "bad --events-fd '" + texts.eventsFd + "' (an open descriptor from 3 on)";
  }
  return {};
}

// How the options stand beside each other, first fault first.
std::string CheckTogether(const Texts& texts, const FlashOptions& options) {
  // Must be read before ParseFlashArguments sets virtualUnit for --virtual-units too. After that
  // step, --virtual-units 4 alone would look like both options and be refused.
  const bool virtualOne = options.virtualUnit;
  const bool virtualMany = options.virtualUnits > 0;
  // ReadChoice has already made sure that there is one choice at most.
  const bool chosen = options.choice.by != UnitChoice::By::Nothing;
  if (virtualOne && virtualMany) return "options --virtual-unit and --virtual-units cannot be given together";
  if (virtualOne && chosen) {
    return "option " + ChoiceOption(options.choice) +
           " chooses among several units, and --virtual-unit is one (try --virtual-units N)";
  }
  using Kind = Rule::Kind;
  // Either way of asking for virtual units satisfies the rules below, though their messages name
  // only --virtual-unit. --virtual-faults is stricter and needs --virtual-units, as it addresses
  // units by number.
  const bool virtualAny = virtualOne || virtualMany;
  const bool saveFlash = !options.saveFlashPath.empty();
  const bool firmwareOperand = !texts.operands.empty();
  // These hold in every mode, so they are checked before the modes part ways. The last two work as
  // a pair: --events-fd needs a --device, and the device HANDED_NODE needs --events-fd, so a node
  // is read from standard input only for a child that reports to a parent.
  const Rule listRules[] = {
      {Kind::Excludes, "--list", texts.list, "--firmware", !texts.firmwareOption.empty()},
      {Kind::Excludes, "--list", texts.list, "a firmware file", firmwareOperand},
      {Kind::Excludes, "--list", texts.list, "--log", !options.logPath.empty()},
      {Kind::Excludes, "--list", texts.list, "--quiet", options.quiet},
      {Kind::Excludes, "--list", texts.list, "--dry-run", options.dryRun},
      {Kind::Excludes, "--list", texts.list, "--save-flash", saveFlash},
      {Kind::Excludes, "--list", texts.list, "--expect-sha256", !options.expectSha256.empty()},
      // --check reads the file alone.
      {Kind::Excludes, "--check", texts.check, "--list", texts.list},
      {Kind::Excludes, "--check", texts.check, "--all", texts.all},
      {Kind::Excludes, "--check", texts.check, "--continuous", texts.continuous},
      {Kind::Excludes, "--check", texts.check, "--wait", options.wait},
      {Kind::Excludes, "--check", texts.check, "--report", !options.reportPath.empty()},
      {Kind::Excludes, "--history", !options.historyPath.empty(), "--no-history", options.noHistory},
      {Kind::Needs, "--usb-timing", texts.usbTiming, "--virtual-unit", virtualAny},
      {Kind::Needs, "--virtual-flash", !options.virtualFlashPath.empty(), "--virtual-unit", virtualAny},
      {Kind::Needs, "--save-flash", saveFlash, "--virtual-unit", virtualAny},
      {Kind::Needs, "--virtual-fault", !texts.fault.empty(), "--virtual-unit", virtualAny},
      {Kind::Needs, "--virtual-faults", !texts.faultsAt.empty(), "--virtual-units", virtualMany},
      {Kind::Needs, "--events-fd", options.eventsFd >= 0, "--device",
       options.choice.by == UnitChoice::By::Device},
      // A node handed on standard input is a line's spare child's.
      {Kind::Needs, "--device -",
       options.choice.by == UnitChoice::By::Device && options.choice.text == HANDED_NODE, "--events-fd",
       options.eventsFd >= 0},
  };
  if (std::string bad = CheckRules(listRules); !bad.empty()) return bad;

  if (texts.all && texts.continuous) return "options --all and --continuous cannot be given together";
  // A job size and a socket's hold are a line's.
  const Rule lineRules[] = {
      {Kind::Needs, "--count", !texts.count.empty(), "--continuous", texts.continuous},
      {Kind::Needs, "--socket-failures", !texts.socketFailures.empty(), "--continuous", texts.continuous}};
  // Both rules look at the raw texts because the parsed values cannot tell: socketFailures holds
  // its default of 3 even when the option was not given.
  if (std::string bad = CheckRules(lineRules); !bad.empty()) return bad;
  if (!texts.all && !texts.continuous) {
    // Outside --all and --continuous nothing can satisfy --settle, so the other side is fixed at
    // false: --wait --settle 5 gets "option --settle needs --all --wait".
    const Rule alone[] = {{Kind::Needs, "--settle", !texts.settle.empty(), "--all --wait", false}};
    return CheckRules(alone);
  }
  // Exactly one of the two is set from here on, so this name can stand in every message below.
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
  // --all with --list has already returned, so the --list row can only catch --continuous. Rows
  // given as true hold for both modes, while those given as texts.continuous leave --dry-run and
  // --wait open to --all. --settle is refused with --continuous, and also with --all when --wait
  // is missing.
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
      // A verdict of its own for each unit is the --report file's job.
      {Kind::Excludes, name, true, "--json", texts.json},
      // One trace file cannot tell several units' traces apart.
      {Kind::Excludes, name, true, "--log", !options.logPath.empty()},
  };
  return CheckRules(severalRules);
}

}  // namespace

// The string is static, built on the first call, so the view returned stays valid after the
// function ends.
std::string_view FlashUsage() {
  static const std::string usage = std::string(USAGE) + "\n" + ExitStatusHelp();
  return usage;
}

std::string MissingFirmwareReason(const FlashOptions& options, const std::string& defaultPath) {
  return MissingFirmwareReason(options, defaultPath, KELVOX_INSTALLED_SAMPLE);
}

std::string MissingFirmwareReason(const FlashOptions& options, const std::string& defaultPath,
                                  const std::string& installedSample) {
  // With an error code, exists does not throw: a path that cannot be examined counts as not there.
  std::error_code error;
  // A file that was named passes without a look at the disk; whether it opens is found out when it
  // is loaded.
  if (!options.firmwarePath.empty() || std::filesystem::exists(defaultPath, error)) return {};
  std::string reason = "no firmware file given, and none beside this executable (" + defaultPath +
                       "); name one: kelvox-flash FIRMWARE.hex";
  // The sample is mentioned only when it is there, so the message does not point to a path that
  // does not exist.
  if (std::filesystem::exists(installedSample, error))
    reason += " (the sample firmware: " + installedSample + ")";
  return reason;
}

ParsedArguments ParseFlashArguments(std::span<const char* const> arguments) {
  ParsedArguments parsed;
  FlashOptions& options = parsed.options;
  Texts texts;

  // The calls below only say where each option's value goes; nothing is parsed until Read. Values
  // that need converting, or whose being given matters to a rule, mostly go to texts, and paths
  // and simple switches mostly go straight to options.
  OptionReader reader;
  reader.Switch("-h,--help", texts.help);
  reader.Switch("-V,--version", texts.version);
  reader.Value("-f,--firmware", texts.firmwareOption);
  reader.Operands("FIRMWARE", texts.operands);
  reader.Switch("-n,--dry-run", options.dryRun);
  reader.Switch("--virtual-unit", options.virtualUnit);
  reader.Switch("--usb-timing", texts.usbTiming);
  reader.Value("--virtual-flash", options.virtualFlashPath);
  reader.Value("--save-flash", options.saveFlashPath);
  reader.Value("--virtual-fault", texts.fault);
  reader.Value("--virtual-faults", texts.faultsAt);
  reader.Value("--report", options.reportPath);
  reader.Value("--history", options.historyPath);
  reader.Switch("--no-history", options.noHistory);
  reader.Switch("--allow-downgrade", options.allowDowngrade);
  // Has two targets, since the number may be left out: whether to wait, and the text of the limit.
  reader.OptionalValue("-w,--wait", options.wait, texts.waitSeconds);
  reader.Switch("-l,--list", texts.list);
  reader.Switch("--json", texts.json);
  reader.Value("-d,--device", texts.device);
  reader.Value("-p,--port", texts.port);
  reader.Value("-s,--serial", texts.serial);
  reader.Switch("-q,--quiet", options.quiet);
  reader.Count("-v,--verbose", options.verbosity);
  reader.Value("--log", options.logPath);
  reader.Value("--progress", texts.progress);
  reader.Value("--virtual-units", texts.virtualUnits);
  reader.Switch("--all", texts.all);
  reader.Switch("--continuous", texts.continuous);
  reader.Value("--settle", texts.settle);
  reader.Value("--count", texts.count);
  reader.Value("--socket-failures", texts.socketFailures);
  reader.Value("--expect-sha256", texts.expectSha256);
  reader.Switch("--require-signature", options.requireSignature);
  reader.Values("--trusted-key", options.trustedKeys);
  reader.Switch("--check", texts.check);
  reader.Value("--events-fd", texts.eventsFd);
  parsed.error = reader.Read(arguments);
  // Converts before CheckTogether runs, which looks at parsed values such as virtualUnits, choice
  // and eventsFd.
  if (parsed.error.empty()) parsed.error = ReadValues(texts, options);
  if (parsed.error.empty()) parsed.error = CheckTogether(texts, options);
  // On an error the options are returned half filled, with the action still Update, so a caller
  // has to look at error before using them. Leaving here, ahead of the action, is also what
  // reports a bad argument given beside --help.
  if (!parsed.error.empty()) return parsed;

  options.usbTiming = texts.usbTiming;
  options.listUnits = texts.list;
  // --list --json sets only this one and leaves json false, so a listing is not followed by a
  // run's record.
  options.listJson = texts.json && texts.list;
  options.json = texts.json && !texts.list;
  // The options of the virtual unit apply to each of several.
  if (options.virtualUnits > 0) options.virtualUnit = true;
  // Stays false for --list --all. Otherwise main would take the listing for a line and load and
  // check a firmware file that a listing does not need. continuous needs no such guard, because
  // CheckTogether refuses it beside --list.
  options.allUnits = texts.all && !texts.list;
  options.continuous = texts.continuous;
  if (texts.check) options.action = FlashAction::Check;
  // Comes after --check so that help or version replaces it; with both of these given, help wins.
  if (texts.help || texts.version) options.action = texts.help ? FlashAction::Help : FlashAction::Version;
  return parsed;
}
