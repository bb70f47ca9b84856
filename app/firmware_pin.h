#pragma once
// The release a run is pinned to: the SHA-256 the firmware file must have,
// checked against the bytes the window's load read, after any wait; and the
// signed release it may not be older than.
#include <optional>
#include <string>

#include "firmware/firmware_facts.h"

struct FirmwarePin {
  std::string sha256;  // lowercase hex; empty: any file
  // The release a line of units started with, rather than one its user named.
  bool lineRelease = false;
  // The last signed release the unit was updated to, as its history
  // recorded it ("1.11"); a file signed as an older one is refused. Empty:
  // any release.
  std::string newestRelease{};
};

// Whether release a is older than b, both dotted numbers ("1.9" before
// "1.10"); false where either is not one, as such releases have no order.
bool IsOlderRelease(const std::string& a, const std::string& b);

// Why a loaded file is not the pinned release, and what to do.
struct PinRefusal {
  std::string cause;  // names both SHA-256s
  std::string hint;
};

// nullopt when the file loaded holds the pin, or there is none.
std::optional<PinRefusal> CheckPin(const FirmwareFacts& loaded, const FirmwarePin& pin);
