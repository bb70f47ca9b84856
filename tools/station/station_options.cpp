/*
 * Turns the window's arguments into StationOptions in two passes. An OptionReader first sorts them
 * into texts and switches; then a kelvox-flash command line is rebuilt from those that concern the
 * line and handed to ParseFlashArguments, whose options become the line's. --start and --port stay
 * out of that second pass, being the window's own. The first problem found goes into error and
 * ends the work, so the options are complete only when error is empty.
 */
#include "tools/station/station_options.h"

#include <utility>
#include <vector>

#include "cli/option_reader.h"
#include "line/units/unit_choice.h"

// Each option named here is registered in ParseStationArguments, so the text and the registrations
// have to change together.
const char* const STATION_USAGE = R"(Usage: kelvox-station [OPTIONS] [FIRMWARE.hex]

The production line in a window: each Kelvox unit plugged in is flashed
with the firmware file, several at once, each by a kelvox-flash of its own;
a tile per unit shows its port, serial, phase, bar and verdict, and the
shift's tally stays in view. Stop ends the line as Ctrl-C ends
kelvox-flash --continuous.

Options:
  --firmware FILE        the firmware file (or give it as the one argument;
                         without either, the window asks for one)
  --expect-sha256 HEX    the firmware file must have this SHA-256, else the
                         line does not start
  --require-signature    refuse a firmware file no trusted key signed
  --trusted-key FILE     also trust this minisign public key
  --report FILE          append each unit's record to FILE (JSON lines, as
                         kelvox-flash --report); remembered for next time
  --history FILE         keep the records in this history, not the bench's
  --no-history           keep no history of the line's units
  --allow-downgrade      flash signed releases older than a unit's last
  --port PATH            flash only the units on this USB port path (1-2.3)
  --start                start the line as soon as the window opens
  --count K              the job: the line ends once K units are updated
  --socket-failures N    hold a socket whose units failed N times in a row
                         until it is cleared on its tile or with F9
                         (default 3; 0: never)
  --virtual-units N      N built-in virtual units (1 to 32) instead of real
                         ones, for a demonstration
  --usb-timing           give the virtual units USB full-speed timing
  --virtual-fault KIND   make the virtual units misbehave: "silent" or
                         "bad-flash"
  --virtual-faults N=KIND[,N=KIND...]
                         with --virtual-units: unit N alone misbehaves as
                         KIND
  -h, --help             print this help and exit
  -V, --version          print the version and exit
)";

ParsedStation ParseStationArguments(std::span<const char* const> arguments) {
  ParsedStation parsed;
  StationOptions& options = parsed.options;
  std::string firmware;
  std::string report;
  std::vector<std::string> operands;
  // The line's options, passed on as they came.
  const char* const passedOn[] = {"--expect-sha256", "--trusted-key",    "--virtual-units",
                                  "--virtual-fault", "--virtual-faults", "--history",
                                  "--count",         "--socket-failures"};
  // values[i] belongs to passedOn[i]: the reader fills it and the loop below puts the pair on the
  // line, so --count 5 becomes "--count", "5" there. A new option of this kind needs only its name
  // in passedOn and its usage text.
  std::string values[std::size(passedOn)];
  bool usbTiming = false;
  bool requireSignature = false;
  bool noHistory = false;
  bool allowDowngrade = false;

  OptionReader reader;
  reader.HelpAndVersion(options.help, options.version);
  reader.Value("--firmware", firmware);
  reader.Value("--report", report);
  reader.Value("--port", options.port);
  reader.Switch("--start", options.start);
  reader.Switch("--usb-timing", usbTiming);
  reader.Switch("--require-signature", requireSignature);
  reader.Switch("--no-history", noHistory);
  reader.Switch("--allow-downgrade", allowDowngrade);
  for (std::size_t i = 0; i < std::size(passedOn); ++i) reader.Value(passedOn[i], values[i]);
  reader.Operands("FIRMWARE", operands);
  parsed.error = reader.Read(arguments);
  if (!parsed.error.empty()) return parsed;
  // The file may come as the operand or by --firmware; both together, or two operands, are refused
  // even when they name the same file.
  if (operands.size() > 1 || (!operands.empty() && !firmware.empty())) {
    parsed.error = "give one firmware file";
    return parsed;
  }
  if (!operands.empty()) firmware = operands.front();
  if (!options.port.empty()) {
    // The second pass is not given --port, so its form is checked here.
    parsed.error = CheckChoiceForm({UnitChoice::By::Port, options.port});
    if (!parsed.error.empty()) return parsed;
  }

  std::vector<std::string> line = {"--continuous"};
  // Without a file the option is left out rather than passed on empty; the window asks for the
  // file later.
  if (!firmware.empty()) line.insert(line.end(), {"--firmware", firmware});
  if (!report.empty()) line.insert(line.end(), {"--report", report});
  if (usbTiming) line.emplace_back("--usb-timing");
  if (requireSignature) line.emplace_back("--require-signature");
  if (noHistory) line.emplace_back("--no-history");
  if (allowDowngrade) line.emplace_back("--allow-downgrade");
  for (std::size_t i = 0; i < std::size(passedOn); ++i) {
    if (!values[i].empty()) line.insert(line.end(), {passedOn[i], values[i]});
  }
  std::vector<const char*> texts;
  texts.reserve(line.size());
  // These pointers refer into the strings of line, which must not change until ParseFlashArguments
  // has returned.
  for (const std::string& text : line) texts.push_back(text.c_str());
  ParsedArguments flash = ParseFlashArguments(texts);
  if (!flash.error.empty()) {
    parsed.error = flash.error;
    return parsed;
  }
  options.line = std::move(flash.options);
  // Left unset without --report, so that the window can tell this from a given path and take up
  // the remembered one.
  if (!report.empty()) options.reportPath = report;
  return parsed;
}
