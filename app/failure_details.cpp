#include "app/failure_details.h"

#include <cstdio>

#include "protocol/bootloader_commands.h"

// What to do about a unit that would not open, by what this machine shows.
std::string AccessHint(const NodeAccessFinding& finding, const char* ruleName) {
  const std::string rule = std::string("The udev rule ") + ruleName;
  switch (finding.why) {
    case NodeAccess::RuleMissing:
      break;
    case NodeAccess::RuleNotApplied:
      return rule + " is installed (" + finding.rulePath +
             ") but was not in force when the unit was plugged in: unplug the unit and plug it in again.";
    case NodeAccess::SeatOnly:
      return rule + " (" + finding.rulePath +
             ") opens the unit to the user at this machine's seat and to the plugdev group only: start "
             "the updater in the desktop session at the machine, or add this user to the plugdev group "
             "and log in again, or run it as root.";
    case NodeAccess::NotPermissions:
      return "The unit opens now: unplug the unit and plug it in again, then start again.";
  }
  return std::string("Install the udev rule ") + ruleName +
         " (it comes with the updater) into /etc/udev/rules.d, then unplug the unit and plug it in again.";
}

std::string CauseAndHint(const std::string& cause, const std::string& hint) {
  return hint.empty() ? cause : cause + "\n" + hint;
}

// Why the unit's CRC did not prove the flash, and what to do.
std::string MismatchDetail(std::uint16_t unitCrc, std::uint16_t toolCrc) {
  char cause[128];
  std::snprintf(cause, sizeof cause, "The unit's CRC of its flash, 0x%04X, differs from the file's, 0x%04X.",
                static_cast<unsigned>(unitCrc), static_cast<unsigned>(toolCrc));
  return CauseAndHint(cause, "Flash the unit again; if it fails again, the unit's flash may be faulty.");
}

// Why the unit fell silent, by the command it left unanswered, and what to do.
std::string SilenceDetail(std::uintptr_t command, bool unitListed) {
  if (!unitListed) {
    return CauseAndHint("The unit is no longer attached: it was unplugged, or its USB connection was lost.",
                        command == BOOTCMD_VERSION
                            ? "Plug it in again while it runs its bootloader, then start again."
                            : "The unit may be left erased or partly written; it keeps its bootloader, "
                              "so a new run flashes it.");
  }
  if (command == BOOTCMD_VERSION) {
    return CauseAndHint(
        "The unit did not answer the request for its bootloader version.",
        "The unit may not be in its bootloader: start it in its bootloader, then start again.");
  }
  const char* cause = command == BOOTCMD_ERASE   ? "The unit did not answer the erase request."
                      : command == BOOTCMD_WRITE ? "The unit stopped answering while it was written."
                                                 : "The unit did not answer the verification request.";
  return CauseAndHint(cause,
                      "The unit may be left erased or partly written; it keeps its bootloader, "
                      "so a new run flashes it.");
}

std::string DisagreementDetail(std::span<const std::uint16_t> answers, int requests) {
  std::string values;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    char value[8];
    std::snprintf(value, sizeof value, "0x%04X", static_cast<unsigned>(answers[i]));
    values += (i == 0 ? "" : ", ") + std::string(value);
  }
  std::string cause =
      "The unit's answers to " + std::to_string(requests) + " verification requests disagreed";
  cause += values.empty() ? std::string(": none carried a CRC.") : " (" + values + ").";
  return CauseAndHint(cause,
                      "Flash the unit again; if it fails again, check the USB connection and the unit.");
}
