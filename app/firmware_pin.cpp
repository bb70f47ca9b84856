#include "app/firmware_pin.h"

#include <algorithm>
#include <vector>

namespace {

// The numbers of a dotted release; empty for anything else.
std::vector<unsigned long> ReleaseNumbers(const std::string& release) {
  std::vector<unsigned long> numbers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = release.find('.', start);
    const std::string part =
        release.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
      return {};
    numbers.push_back(std::stoul(part));
    if (dot == std::string::npos) return numbers;
    start = dot + 1;
  }
}

std::optional<PinRefusal> CheckRelease(const FirmwareFacts& loaded, const FirmwarePin& pin) {
  const std::string& release = loaded.signature.release;
  if (loaded.signature.state != SignatureVerdict::State::Good ||
      !IsOlderRelease(release, pin.newestRelease)) {
    return std::nullopt;
  }
  return PinRefusal{"its release " + release + " is older than " + pin.newestRelease +
                        ", the last this unit was updated to",
                    "The unit was not touched: flash release " + pin.newestRelease +
                        " or a newer one, or allow the downgrade (--allow-downgrade)."};
}

}  // namespace

bool IsOlderRelease(const std::string& a, const std::string& b) {
  const std::vector<unsigned long> older = ReleaseNumbers(a);
  const std::vector<unsigned long> newer = ReleaseNumbers(b);
  return !older.empty() && !newer.empty() &&
         std::lexicographical_compare(older.begin(), older.end(), newer.begin(), newer.end());
}

std::optional<PinRefusal> CheckPin(const FirmwareFacts& loaded, const FirmwarePin& pin) {
  if (pin.sha256.empty() || loaded.sha256 == pin.sha256) return CheckRelease(loaded, pin);
  if (pin.lineRelease) {
    return PinRefusal{"the firmware file changed since the line started: its SHA-256 is " + loaded.sha256 +
                          ", not the line's " + pin.sha256,
                      "The unit was not touched: put the line's file back, or restart the line to flash "
                      "the new one."};
  }
  return PinRefusal{"its SHA-256 is " + loaded.sha256 + ", not the expected " + pin.sha256,
                    "The unit was not touched: flash the release that is expected, or expect this one."};
}
