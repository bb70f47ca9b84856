/*
 * Narrows the attached units to the one the user named. CheckChoiceForm judges only the form of
 * the text, without looking for a unit; ChoiceMatches compares it with a listed interface, and
 * ChosenUnitPlatform applies that to every listing it hands on. KelvoxUnits filters by USB ids
 * instead and takes no account of a choice.
 */
#include "line/units/unit_choice.h"

#include <filesystem>
#include <regex>
#include <system_error>

#include "line/children/handed_node.h"

namespace {

// The kernel's name of a USB device: bus, then the port of each hub on the
// way down ("1-2.3").
bool IsPortPath(const std::string& text) {
  // The whole text has to match: "1-2.3" passes, while "1-2." and "1-2:1.0" do not.
  static const std::regex PORT_PATH(R"([0-9]+-[0-9]+(\.[0-9]+)*)");
  return std::regex_match(text, PORT_PATH);
}

bool SameNode(const std::string& given, const std::string& listed) {
  // Comes first because a name such as "virtual:..." need not be a file that canonical could
  // resolve. A path that does not resolve is no match, and with the error code it does not throw.
  if (given == listed) return true;
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(given, error);
  return !error && resolved == listed;
}

}  // namespace

std::string ChoiceOption(const UnitChoice& choice) {
  switch (choice.by) {
    case UnitChoice::By::Device:
      return "--device";
    case UnitChoice::By::Port:
      return "--port";
    case UnitChoice::By::Serial:
      return "--serial";
    case UnitChoice::By::Nothing:
      break;
  }
  return {};
}

std::string CheckChoiceForm(const UnitChoice& choice) {
  switch (choice.by) {
    case UnitChoice::By::Device:
      if (choice.text.starts_with('/') || choice.text.starts_with("virtual:") || choice.text == HANDED_NODE)
        return {};
      return "bad --device '" + choice.text + "' (a hidraw node as --list shows it, e.g. /dev/hidraw3)";
    case UnitChoice::By::Port:
      if (IsPortPath(choice.text)) return {};
      return "bad --port '" + choice.text + "' (a USB port path as --list shows it, e.g. 1-2.3)";
    // A serial number has no fixed form to check, so any text is accepted.
    case UnitChoice::By::Serial:
    case UnitChoice::By::Nothing:
      break;
  }
  return {};
}

bool ChoiceMatches(const UnitChoice& choice, const HidInterfaceInfo& listed) {
  switch (choice.by) {
    case UnitChoice::By::Device:
      return SameNode(choice.text, listed.path);
    case UnitChoice::By::Port:
      // A unit listed without a port is never matched by port, not even by an empty text.
      return !listed.usbPort.empty() && listed.usbPort == choice.text;
    case UnitChoice::By::Serial:
      return listed.serialNumber == choice.text;
    case UnitChoice::By::Nothing:
      break;
  }
  return true;
}

std::vector<HidInterfaceInfo> KelvoxUnits(IHidPlatform& platform) {
  std::vector<HidInterfaceInfo> units;
  // An unavailable platform gives the same empty list as one with no units attached.
  if (!platform.IsAvailable()) return units;
  for (HidInterfaceInfo& listed : platform.Enumerate()) {
    if (listed.HasIds(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID)) {
      units.push_back(std::move(listed));
    }
  }
  return units;
}

std::vector<HidInterfaceInfo> ChosenUnitPlatform::Enumerate() {
  // Filtered afresh at each call: a unit chosen by port is still found when it comes back under
  // another node.
  std::vector<HidInterfaceInfo> chosen = m_inner.Enumerate();
  std::erase_if(chosen, [this](const HidInterfaceInfo& listed) { return !ChoiceMatches(m_choice, listed); });
  return chosen;
}
