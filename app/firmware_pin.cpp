#include "app/firmware_pin.h"

std::optional<PinRefusal> CheckPin(const FirmwareFacts& loaded, const FirmwarePin& pin) {
  if (pin.sha256.empty() || loaded.sha256 == pin.sha256) return std::nullopt;
  if (pin.lineRelease) {
    return PinRefusal{"the firmware file changed since the line started: its SHA-256 is " + loaded.sha256 +
                          ", not the line's " + pin.sha256,
                      "The unit was not touched: put the line's file back, or restart the line to flash "
                      "the new one."};
  }
  return PinRefusal{"its SHA-256 is " + loaded.sha256 + ", not the expected " + pin.sha256,
                    "The unit was not touched: flash the release that is expected, or expect this one."};
}
