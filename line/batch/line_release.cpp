/*
 * Loads and validates one firmware file, then holds it to the pin and the signing policy, stopping
 * at the first refusal and keeping its cause.
 */
#include "line/batch/line_release.h"

#include "app/firmware_pin.h"
#include "firmware/hex_file.h"

LineRelease LoadLineRelease(const std::string& path, const std::string& expectedSha256,
                            const SigningPolicy& signing) {
  LineRelease release;
  CHexFile file;
  file.TrustKeys(signing.trusted);
  std::string why;
  if (!file.LoadPath(path.c_str(), &why)) {
    release.status = FlashExit::FileMissing;
    release.why = why;
    return release;
  }
  FirmwareFacts facts;
  if (!file.Validate(&why) || !file.GetValidatedFacts(facts)) {
    release.status = FlashExit::FileRefused;
    release.why = why;
    return release;
  }
  // Set before the pin and signature checks, so a file they refuse still has its facts.
  release.facts = facts;
  std::optional<PinRefusal> refusal = CheckPin(facts, {expectedSha256});
  if (!refusal) {
    // Asked only once the pin holds; otherwise the pin's refusal is the one kept.
    refusal = CheckSigning(facts.signature, signing);
    release.signatureRefused = refusal.has_value();
  }
  if (refusal) {
    release.status = FlashExit::FileRefused;
    release.why = refusal->cause;
  }
  return release;
}
