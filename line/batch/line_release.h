#pragma once
// The release a line of units flashes: the firmware file loaded and checked
// once, before the line waits for or starts anything. Its SHA-256 is every
// child's pin, so a file that changes while the line runs is refused on
// each unit rather than flashed.
#include <optional>
#include <string>

#include "app/signing_policy.h"
#include "firmware/firmware_facts.h"
#include "line/verdict/exit_status.h"

struct LineRelease {
  // The load's facts of a file that passed its checks, also when it is not
  // the release expected.
  std::optional<FirmwareFacts> facts;
  // Updated when the line may start with it; else FileMissing or FileRefused.
  FlashExit status = FlashExit::Updated;
  std::string why;  // why it may not ("line 17: checksum mismatch"); empty when it may
  // It passed its checks and its pin, and its signature refused it.
  bool signatureRefused = false;

  bool Sound() const { return status == FlashExit::Updated; }
};

// Loads path once (the child's window would load it alike) and checks it
// against expectedSha256 (--expect-sha256, lowercase hex, or empty) and its
// signature against signing.
LineRelease LoadLineRelease(const std::string& path, const std::string& expectedSha256,
                            const SigningPolicy& signing);
