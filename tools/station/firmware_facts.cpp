/*
 * Turns the outcome of a firmware load into the texts and numbers the window shows, leaving fields
 * empty where the load gave no facts.
 */
#include "tools/station/firmware_facts.h"

#include <filesystem>

FirmwareShown ShownFirmware(const std::string& path, const LineRelease& release) {
  FirmwareShown shown;
  shown.name = std::filesystem::path(path).filename().string();
  if (release.facts) {
    shown.size = release.facts->size;
    shown.imageBytes = release.facts->checkLength;
    shown.sha256 = release.facts->sha256;
    shown.crc = release.facts->checkCrc;
    const SignatureVerdict& signature = release.facts->signature;
    if (const std::optional<std::string> line = SignedLine(signature)) shown.signature = *line;
    if (signature.state == SignatureVerdict::State::Unsigned) shown.signature = "Unsigned";
  }
  // The first match wins: the SHA-256 text is reached only when facts exist and no signature was
  // refused, yet the release is not Sound.
  if (release.status == FlashExit::FileMissing) {
    shown.problem = "The firmware file cannot be read: " + release.why;
  } else if (!release.facts || release.signatureRefused) {
    shown.problem = "The firmware file was refused: " + release.why;
  } else if (!release.Sound()) {
    shown.problem = "The firmware file's SHA-256 is not the one --expect-sha256 gives.";
  }
  return shown;
}
