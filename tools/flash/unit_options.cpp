/*
 * Reads the options that list or choose units, and settles them against each other and the rest of
 * the command line. AddUnitOptions ties each option to a field of UnitOptionTexts; once the reader
 * has filled these and the other options, ReadUnitOptions checks them and stores the result in
 * FlashOptions. The first conflict found is returned as a message, and options may be partly
 * filled by then.
 */
#include "tools/flash/unit_options.h"

#include <charconv>
#include <utility>
#include <vector>

#include "cli/option_reader.h"
#include "tools/flash/flash_options.h"

namespace {

// Enough for any bench this tool drives from one process.
constexpr int MOST_VIRTUAL_UNITS = 32;

// The whole text must be the number: "8" passes, "8x" stops short of the end, and "+8" or " 8"
// does not parse. A number out of bounds, such as 40, is refused but has already been written to
// count.
bool ParseCount(const std::string& text, int& count) {
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, count);
  return !text.empty() && failure == std::errc() && stop == end && count >= 1 && count <= MOST_VIRTUAL_UNITS;
}

}  // namespace

void AddUnitOptions(OptionReader& reader, UnitOptionTexts& texts) {
  reader.Switch("--list", texts.list);
  reader.Switch("--json", texts.json);
  reader.Value("--device", texts.device);
  reader.Value("--port", texts.port);
  reader.Value("--serial", texts.serial);
  reader.Value("--virtual-units", texts.virtualUnits);
}

// Expects options.choice to come in as Nothing; a choice already there would count as the first
// one given.
std::string ReadUnitOptions(const UnitOptionTexts& texts, FlashOptions& options) {
  const std::pair<UnitChoice::By, const std::string*> choices[] = {{UnitChoice::By::Device, &texts.device},
                                                                   {UnitChoice::By::Port, &texts.port},
                                                                   {UnitChoice::By::Serial, &texts.serial}};
  for (const auto& [by, text] : choices) {
    // An empty text counts as an option not given.
    if (text->empty()) continue;
    if (options.choice.by != UnitChoice::By::Nothing) {
      // The two are named in the order of the table, not of the command line: --serial A --port
      // 1-2 is refused as "--port and --serial".
      return "options " + ChoiceOption(options.choice) + " and " + ChoiceOption({by, *text}) +
             " cannot be given together: choose the unit one way";
    }
    options.choice = {by, *text};
  }
  std::string badForm = CheckChoiceForm(options.choice);
  if (!badForm.empty()) return badForm;

  if (!texts.virtualUnits.empty()) {
    if (!ParseCount(texts.virtualUnits, options.virtualUnits)) {
      return "bad --virtual-units '" + texts.virtualUnits + "' (a number from 1 to " +
             std::to_string(MOST_VIRTUAL_UNITS) + ")";
    }
    // Holds only while virtualUnit still means that --virtual-unit itself was given, which is why
    // --virtual-units sets it at the very end.
    if (options.virtualUnit) return "options --virtual-unit and --virtual-units cannot be given together";
  } else if (options.virtualUnit && options.choice.by != UnitChoice::By::Nothing) {
    return "option " + ChoiceOption(options.choice) +
           " chooses among several units, and --virtual-unit is one (try --virtual-units N)";
  }

  if (texts.json && !texts.list) return "option --json needs --list";
  if (texts.list) {
    const std::pair<const char*, bool> updateOnly[] = {{"--firmware", !options.firmwarePath.empty()},
                                                       {"--dry-run", options.dryRun},
                                                       {"--save-flash", !options.saveFlashPath.empty()}};
    // Names the first of these that was given, even when there are several.
    for (const auto& [name, given] : updateOnly) {
      if (given) return std::string("option --list cannot be given with ") + name;
    }
  }
  options.listUnits = texts.list;
  options.listJson = texts.json;
  if (options.virtualUnits > 0) options.virtualUnit = true;
  return {};
}
