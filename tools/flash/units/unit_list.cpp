#include "tools/flash/units/unit_list.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "line/children/flash_program.h"

namespace {

// bcdDevice as people write it: 0x0110 is "1.10".
std::string Release(std::uint16_t bcd) {
  char text[16];
  std::snprintf(text, sizeof text, "%x.%02x", static_cast<unsigned>(bcd >> 8),
                static_cast<unsigned>(bcd & 0xFF));
  return text;
}

// In double quotes, a quote or backslash of its own escaped, so that the
// line reads back whatever the unit calls itself.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// One unit as a JSON object on one line, keys in the order of a listed
// line. A string that is not UTF-8 (a unit's own serial may be anything) is
// shown with U+FFFD in place of its bad bytes rather than refused.
std::string JsonObject(const HidInterfaceInfo& unit) {
  nlohmann::ordered_json object;
  object["node"] = unit.path;
  // As lsusb and sysfs write them: four lowercase hex digits each.
  char id[8];
  std::snprintf(id, sizeof id, "%04x", static_cast<unsigned>(unit.vendorId));
  object["vendor_id"] = id;
  std::snprintf(id, sizeof id, "%04x", static_cast<unsigned>(unit.productId));
  object["product_id"] = id;
  object["port"] =
      unit.usbPort.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(unit.usbPort);
  object["serial"] = unit.serialNumber;
  object["manufacturer"] = unit.manufacturer;
  object["product"] = unit.product;
  object["release"] = Release(unit.releaseNumber);
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<HidInterfaceInfo> ChosenUnits(IHidPlatform& platform, const UnitChoice& choice) {
  std::vector<HidInterfaceInfo> units = KelvoxUnits(platform);
  std::erase_if(units, [&](const HidInterfaceInfo& unit) { return !ChoiceMatches(choice, unit); });
  return units;
}

void PrintIndented(const std::vector<HidInterfaceInfo>& units, std::ostream& err) {
  for (const HidInterfaceInfo& unit : units) err << "  " << UnitLine(unit) << '\n';
}

}  // namespace

std::string UnitLine(const HidInterfaceInfo& unit) {
  return unit.path + "  port " + (unit.usbPort.empty() ? "virtual" : unit.usbPort) + "  serial " +
         Quoted(unit.serialNumber) + "  manufacturer " + Quoted(unit.manufacturer) + "  product " +
         Quoted(unit.product) + "  release " + Release(unit.releaseNumber);
}

FlashExit ListUnits(IHidPlatform& platform, const UnitChoice& choice, bool json, std::ostream& out,
                    std::ostream& err) {
  const std::vector<HidInterfaceInfo> units = ChosenUnits(platform, choice);
  if (json) {
    out << '[';
    for (std::size_t i = 0; i < units.size(); ++i) out << (i == 0 ? "\n  " : ",\n  ") << JsonObject(units[i]);
    out << (units.empty() ? "]\n" : "\n]\n");
  } else {
    for (const HidInterfaceInfo& unit : units) out << UnitLine(unit) << '\n';
  }
  if (!units.empty()) return FlashExit::Updated;
  if (!json) {
    err << PROGRAM << ": "
        << (choice.by == UnitChoice::By::Nothing
                ? "no unit is attached"
                : "no unit matches " + ChoiceOption(choice) + ' ' + choice.text)
        << '\n';
  }
  return FlashExit::NoUnit;
}

PinnedUnit PinUnit(IHidPlatform& platform, const UnitChoice& choice, std::ostream& err) {
  PinnedUnit pinned;
  if (choice.by == UnitChoice::By::Nothing) {
    const std::vector<HidInterfaceInfo> units = KelvoxUnits(platform);
    if (units.size() > 1) {
      err << PROGRAM << ": found " << units.size()
          << " units; choose one with --serial TEXT, --port PATH or --device NODE:\n";
      PrintIndented(units, err);
      pinned.failure = FlashExit::Usage;
      return pinned;
    }
    if (units.empty()) {
      pinned.platform = std::make_unique<ChosenUnitPlatform>(platform, choice);
      return pinned;
    }
    pinned.path = units.front().path;
    pinned.platform =
        std::make_unique<ChosenUnitPlatform>(platform, UnitChoice{UnitChoice::By::Device, pinned.path});
    return pinned;
  }
  const std::vector<HidInterfaceInfo> chosen = ChosenUnits(platform, choice);
  if (chosen.empty()) {
    const std::vector<HidInterfaceInfo> units = KelvoxUnits(platform);
    err << PROGRAM << ": no unit matches " << ChoiceOption(choice) << ' ' << choice.text
        << (units.empty() ? "; no unit is attached\n" : "; the units attached:\n");
    PrintIndented(units, err);
    pinned.failure = FlashExit::NoUnit;
    return pinned;
  }
  if (chosen.size() > 1) {
    err << PROGRAM << ": " << chosen.size() << " units match " << ChoiceOption(choice) << ' ' << choice.text
        << "; choose one with --device NODE:\n";
    PrintIndented(chosen, err);
    pinned.failure = FlashExit::Usage;
    return pinned;
  }
  // Pinned by its node: a unit plugged in later cannot take its place.
  pinned.path = chosen.front().path;
  pinned.platform =
      std::make_unique<ChosenUnitPlatform>(platform, UnitChoice{UnitChoice::By::Device, pinned.path});
  return pinned;
}
