#include "tools/flash/batch_options.h"

#include <utility>

#include "cli/option_reader.h"
#include "tools/flash/flash_options.h"

void AddBatchOptions(OptionReader& reader, BatchOptionTexts& texts) {
  reader.Switch("--all", texts.all);
  reader.Switch("--continuous", texts.continuous);
}

std::string ReadBatchOptions(const BatchOptionTexts& texts, FlashOptions& options) {
  if (texts.all && texts.continuous) return "options --all and --continuous cannot be given together";
  if (!texts.all && !texts.continuous) return {};
  const std::string name = texts.all ? "--all" : "--continuous";
  // --list --all lists every unit, as --list alone does.
  if (texts.all && options.listUnits) return {};
  if (options.listUnits) return "option --list cannot be given with " + name;
  if (options.choice.by != UnitChoice::By::Nothing) {
    return "option " + name + " flashes every unit; it cannot be given with " + ChoiceOption(options.choice);
  }
  if (options.virtualUnit && options.virtualUnits == 0) {
    return "option " + name + " flashes several units, and --virtual-unit is one (try --virtual-units N)";
  }
  const std::pair<const char*, bool> refused[] = {
      // One file cannot hold the flash of several units.
      {"--save-flash", !options.saveFlashPath.empty()},
      // A production line flashes; it has no use for a run that stops short.
      {"--dry-run", texts.continuous && options.dryRun},
      // It waits for units by itself.
      {"--wait", texts.continuous && options.wait},
  };
  for (const auto& [option, given] : refused) {
    if (given) return "option " + name + " cannot be given with " + option;
  }
  options.allUnits = texts.all;
  options.continuous = texts.continuous;
  return {};
}
