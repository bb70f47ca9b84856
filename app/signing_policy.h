#pragma once
// Which signatures a run trusts and whether it needs one: this machine's
// keys and policy under its configuration folder (/etc/kelvox), with the
// run's own --trusted-key files and --require-signature.
#include <optional>
#include <string>
#include <vector>

#include "app/firmware_pin.h"
#include "signature/signature_check.h"
#include "signature/signature_verdict.h"

struct SigningPolicy {
  TrustedKeys trusted;
  bool required = false;  // an unsigned file is refused
  // A key, the revoked list or the policy that did not read: every file is
  // refused until it is mended, since what it meant is unknown.
  std::string problem;
};

// configDir/keys.d/*.pub (minisign public keys), configDir/keys.d/revoked
// (key ids, one a line, '#' comments) and configDir/policy
// ("require-signature=yes"), each optional; then keyFiles, which must read.
SigningPolicy LoadSigningPolicy(const std::string& configDir, const std::vector<std::string>& keyFiles,
                                bool requireSignature);

// Why a file whose signature the load found so may not be flashed under
// policy; nullopt when it may.
std::optional<PinRefusal> CheckSigning(const SignatureVerdict& signature, const SigningPolicy& policy);

// The log's line under the file's: "Signed: KEYID, version 1.11", or the
// trusted comment where it names no version; nullopt when unsigned.
std::optional<std::string> SignedLine(const SignatureVerdict& signature);
