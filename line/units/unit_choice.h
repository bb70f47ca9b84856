#pragma once
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "hid/platform_front.h"

// Which attached unit kelvox-flash is to work on, when the user named one.
struct UnitChoice {
  enum class By { Nothing, Device, Port, Serial };
  By by = By::Nothing;
  std::string text;  // the node, the port path or the serial number given
};

// The option that made the choice ("--port"); empty for none.
std::string ChoiceOption(const UnitChoice& choice);

// Why the choice's text cannot name a unit; empty when it can.
std::string CheckChoiceForm(const UnitChoice& choice);

// True when the listed interface is the one the choice names. A device is
// also matched through a link to its node (a udev symlink).
bool ChoiceMatches(const UnitChoice& choice, const HidInterfaceInfo& listed);

// The interfaces of Kelvox units among those the platform lists.
std::vector<HidInterfaceInfo> KelvoxUnits(IHidPlatform& platform);

// The platform as the chosen unit alone shows it: only the interfaces the
// choice matches are listed, every other operation passes through. The link
// then opens the first matching unit as it always does, and it is this one.
class ChosenUnitPlatform : public PlatformFront {
 public:
  ChosenUnitPlatform(IHidPlatform& platform, UnitChoice choice)
      : PlatformFront(platform), m_choice(std::move(choice)) {}

  std::vector<HidInterfaceInfo> Enumerate() override;
  // The writes are the unit's own: a frame goes on whole.
  bool WriteReports(HidHandle handle, const std::uint8_t* reports65, std::size_t count,
                    const BeforeReport& beforeReport) override {
    return m_inner.WriteReports(handle, reports65, count, beforeReport);
  }

 private:
  const UnitChoice m_choice;
};
