/*
 * Loads the firmware file, validates it, prints its facts, and only then holds its signature
 * against the signing policy. Each step that fails ends the check with its own status.
 */
#include "tools/flash/run/check_file.h"

#include <cstdio>
#include <iostream>

#include "app/file_line.h"
#include "firmware/hex_file.h"
#include "line/children/flash_program.h"

FlashExit CheckFirmwareFile(const std::string& path, const SigningPolicy& signing, std::ostream& out) {
  CHexFile file;
  file.TrustKeys(signing.trusted);
  std::string why;
  if (!file.LoadPath(path.c_str(), &why)) {
    std::cerr << PROGRAM << ": cannot open " << path << ": " << why << '\n';
    return FlashExit::FileMissing;
  }
  FirmwareFacts facts;
  // GetValidatedFacts runs only once Validate has passed, so no facts are printed of a file that
  // fails here.
  if (!file.Validate(&why) || !file.GetValidatedFacts(facts)) {
    std::cerr << PROGRAM << ": " << path << ": " << why << '\n';
    return FlashExit::FileRefused;
  }
  // The longest text takes 41 characters and its terminator: 8 hex digits and a 32-bit length of
  // up to 10 digits.
  char range[64];
  std::snprintf(range, sizeof range, "Check range: 0x%08X, %u bytes", static_cast<unsigned>(facts.checkStart),
                static_cast<unsigned>(facts.checkLength));
  out << FileLine(path, facts.size, facts.checkLength, facts.checkCrc) << '\n'
      << "SHA-256: " << facts.sha256 << '\n'
      << range << '\n';
  if (const std::optional<std::string> line = SignedLine(facts.signature)) out << *line << '\n';
  if (facts.signature.state == SignatureVerdict::State::Unsigned) out << "Signature: none (unsigned)\n";
  if (const std::optional<PinRefusal> refusal = CheckSigning(facts.signature, signing)) {
    std::cerr << PROGRAM << ": " << path << ": " << refusal->cause << '\n';
    return FlashExit::FileRefused;
  }
  out << "Verdict: a run would flash it\n";
  return FlashExit::Updated;
}
