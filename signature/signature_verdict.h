#pragma once
#include <string>

// What the load found of the firmware file's detached signature, checked
// against the trusted keys over the bytes it validated.
struct SignatureVerdict {
  enum class State {
    Unsigned,  // no signature file beside it
    Good,      // signed by a trusted key, not revoked, over these bytes
    Bad,       // a signature that is not good, whatever the policy
  };
  State state = State::Unsigned;
  std::string keyId;           // as minisign shows it; empty when unsigned or unreadable
  std::string trustedComment;  // of a good signature
  std::string release;         // its "version=" value; empty when it has none
  std::string cause;           // of a bad one, for the refusal

  bool operator==(const SignatureVerdict&) const = default;
};
