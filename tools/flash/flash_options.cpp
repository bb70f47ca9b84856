/*
 * Turns the command line of kelvox-flash into a ParsedArguments: either filled options or the text
 * of the first error found. An OptionReader first collects the raw values, some straight into the
 * options and some as text. The text is then checked and converted in steps, with the unit options
 * and the batch options handled by their own helpers. Each step returns at once on an error, so
 * the later steps can rely on what the earlier ones accepted. The usage text is kept here too,
 * next to the limits and names it describes.
 */
#include "tools/flash/flash_options.h"

#include <algorithm>
#include <array>
#include <utility>

#include "cli/option_reader.h"
#include "tools/flash/batch_options.h"
#include "tools/flash/unit_options.h"

namespace {

// Printed as it stands: the text starts right after the opening parenthesis and ends with a line
// break. Its numbers and names are typed by hand, so a change to LONGEST_WAIT_S, FAULTS or the
// FlashExit values must be repeated here.
constexpr std::string_view USAGE =
    R"(Usage: kelvox-flash [--firmware PATH] [--dry-run] [--report FILE]
                    [--wait[=SECONDS]]
       kelvox-flash --virtual-unit [--usb-timing] [--virtual-flash FILE]
                    [--save-flash FILE] [--virtual-fault KIND]
                    [--firmware PATH] [--dry-run]
       kelvox-flash --list [--json]
       kelvox-flash [--device NODE | --port PATH | --serial TEXT] [OPTIONS]
       kelvox-flash --virtual-units N [OPTIONS]
       kelvox-flash --all [OPTIONS]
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
  -h, --help            show this help and exit
  --version             show the version and exit

Exit status:
  0   "Update Success"; with --dry-run: the file and the unit are ready;
      with --all: so for every unit
  64  bad arguments, or several units are attached and none was chosen
  65  the firmware file was refused (the log says why, with the line), or
      the --virtual-flash file is larger than the image area
  66  the firmware file or the --virtual-flash file is missing or cannot
      be read
  69  no unit was found, or none matches the choice, or it could not be
      opened; with --wait=SECONDS: none was plugged in within SECONDS;
      --list: no unit is attached
  70  the run ended without a verdict (a fault of the tool)
  73  the --save-flash or --report file cannot be written
  74  the unit stopped answering ("No Response from the device...")
  75  another process is updating the unit: "the unit on PORT is being
      updated by process PID"; nothing was sent to it
  76  "Verification failed": the unit's CRC differs from the file's
  130  interrupted by SIGINT (Ctrl-C): standard error says what state
       the unit was left in; partly written, it must be flashed again;
       while waiting for a unit (--wait), no unit was touched
  143  ended by SIGTERM; the same
  129  ended by SIGHUP (the terminal or SSH session went away); the same
  131  ended by SIGQUIT (Ctrl-\); the same
With --all, a failure of any unit ends the run with the most serious of the
units' statuses, in this order: 143, 131, 129, 130, 70 (also: a unit's child
process crashed or hung), 76, 74, 69, 75, 66, 65, 73, 64. --continuous ends on
Ctrl-C or another of these signals the same way: 0 when every unit it
flashed succeeded; a unit cut short by the signal counts as the signal's
status.
)";

struct Fault {
  std::string_view name;
  VirtualFault fault;
};
// The names are matched exactly, upper and lower case included. A new fault needs an entry here,
// and its name also belongs in the "unknown fault" message and in the usage text, which both spell
// the names out.
constexpr std::array<Fault, 2> FAULTS{
    {{"silent", VirtualFault::Silent}, {"bad-flash", VirtualFault::BadFlash}}};

// 86400, which has five digits; the length test in ReadWaitSeconds depends on that.
constexpr long long LONGEST_WAIT_S = 24 * 60 * 60;

// --wait's SECONDS: whole seconds from 1 to a day; false for anything else.
bool ReadWaitSeconds(const std::string& text, std::chrono::seconds& seconds) {
  // Digits only, so a sign, a space or a fraction is refused: "+5", " 5" and "1.5" all fail. Five
  // digits at most also keep std::stoll from throwing, as the text is then a number that surely
  // fits. "99999" passes here and fails the range test below; "00060" is taken as 60, but "000060"
  // is too long.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const long long value = std::stoll(text);
  if (value < 1 || value > LONGEST_WAIT_S) return false;
  // Written only once the value is accepted, so a refused text leaves the caller's variable as it
  // was.
  seconds = std::chrono::seconds(value);
  return true;
}

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view FlashUsage() {
  return USAGE;
}

// Callers must look at error before options: on an error the options keep whatever was filled in
// up to that step. An empty error means that every step passed.
ParsedArguments ParseFlashArguments(std::span<const char* const> arguments) {
  ParsedArguments parsed;
  FlashOptions& options = parsed.options;
  bool help = false;
  bool version = false;
  std::string fault;
  bool usbTiming = false;
  std::string waitSeconds;

  // The reader is given the variables to fill before it sees any argument, and Read fills them.
  // They must therefore outlive that call, which is why the unit and batch texts are declared here
  // and not inside their helpers.
  OptionReader reader;
  reader.HelpAndVersion(help, version);
  reader.Value("--firmware", options.firmwarePath);
  reader.Switch("--dry-run", options.dryRun);
  reader.Switch("--virtual-unit", options.virtualUnit);
  reader.Switch("--usb-timing", usbTiming);
  reader.Value("--virtual-flash", options.virtualFlashPath);
  reader.Value("--save-flash", options.saveFlashPath);
  reader.Value("--virtual-fault", fault);
  reader.Value("--report", options.reportPath);
  // Two results, because the seconds may be left out: the flag records that --wait was given, and
  // the text stays empty when it came without a value.
  reader.OptionalValue("--wait", options.wait, waitSeconds);
  UnitOptionTexts unitTexts;
  AddUnitOptions(reader, unitTexts);
  BatchOptionTexts batchTexts;
  AddBatchOptions(reader, batchTexts);
  parsed.error = reader.Read(arguments);
  if (!parsed.error.empty()) return parsed;
  // Runs before the checks below because it is handed the options to change, and those checks read
  // options.virtualUnit.
  parsed.error = ReadUnitOptions(unitTexts, options);
  if (!parsed.error.empty()) return parsed;

  options.usbTiming = usbTiming;
  // Options that make sense only with a virtual unit, each with whether it was given. For the ones
  // that take a value, "given" means not empty, so an empty path or fault name counts as absent.
  const std::pair<const char*, bool> virtualOnly[] = {{"--usb-timing", usbTiming},
                                                      {"--virtual-flash", !options.virtualFlashPath.empty()},
                                                      {"--save-flash", !options.saveFlashPath.empty()},
                                                      {"--virtual-fault", !fault.empty()}};
  if (!options.virtualUnit) {
    // The first match in table order is reported, not the first on the command line: "--save-flash
    // out.bin --usb-timing" gives "option --usb-timing needs --virtual-unit".
    for (const auto& [name, given] : virtualOnly) {
      if (given) {
        parsed.error = std::string("option ") + name + " needs --virtual-unit";
        return parsed;
      }
    }
  }
  // Without --virtual-fault the option keeps its default. A name is looked up only after the check
  // above, so a misspelt fault without a virtual unit is reported as needing --virtual-unit.
  if (!fault.empty()) {
    const auto* known =
        std::find_if(FAULTS.begin(), FAULTS.end(), [&](const Fault& f) { return f.name == fault; });
    if (known == FAULTS.end()) {
      parsed.error = "unknown fault '" + fault + "' (silent or bad-flash)";
      return parsed;
    }
    options.virtualFault = known->fault;
  }
  // A bare --wait skips this block and leaves waitLimit unset by it, which the usage describes as
  // waiting for as long as it takes. With "0" the error reads "option --wait takes whole seconds
  // from 1 to 86400, not '0'".
  if (!waitSeconds.empty()) {
    std::chrono::seconds limit{};
    if (!ReadWaitSeconds(waitSeconds, limit)) {
      parsed.error = "option --wait takes whole seconds from 1 to " + std::to_string(LONGEST_WAIT_S) +
                     ", not '" + waitSeconds + "'";
      return parsed;
    }
    options.waitLimit = limit;
  }
  // Comes after the other conversions, so the helper gets options in which the unit choice, the
  // virtual unit's settings and the wait are already final.
  parsed.error = ReadBatchOptions(batchTexts, options);
  if (!parsed.error.empty()) return parsed;
  // Set last, so that it replaces any action chosen by the helpers. Help wins when both are given.
  // An error found in an earlier step has already returned, so asking for help does not hide it.
  if (help || version) options.action = help ? FlashAction::Help : FlashAction::Version;
  return parsed;
}
