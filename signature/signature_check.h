#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signature/blake2b.h"
#include "signature/minisign_key.h"
#include "signature/minisign_signature.h"
#include "signature/signature_verdict.h"

// The keys a signature may be made by, and the ids refused even so.
struct TrustedKeys {
  std::vector<MinisignKey> keys;
  std::vector<KeyId> revoked;
};

// The signed bytes as the load read them: the BLAKE2b-512 of the whole file
// for the pre-hashed form, the bytes themselves for the legacy one (absent
// when they were too many to keep).
struct SignedContent {
  std::optional<Blake2b512> blake2b;
  std::optional<std::span<const std::uint8_t>> bytes;
};

// The largest file a legacy signature ("Ed", minisign -l) is checked over:
// Ed25519 needs that form's whole message at once, so the load keeps it.
inline constexpr std::uint64_t LEGACY_SIGNED_MAX = 16 * 1024 * 1024;

// The release a trusted comment names: "version=1.11" among its words.
std::string ReleaseOf(const std::string& trustedComment);

// What the verdict owes to the signer and the trusted comment alone, found
// while the file is still being read: it needs none of its bytes.
struct SignerCheck {
  std::optional<SignatureVerdict> refused;  // revoked, untrusted, or no libsodium
  MinisignKey key;                          // the trusted key it names, when not refused
  bool commentSigned = false;               // the global signature holds
};
SignerCheck CheckSigner(const MinisignSignature& signature, const TrustedKeys& trusted);

// The verdict on signature over content: revoked, untrusted, not over these
// bytes, trusted comment changed, or good.
SignatureVerdict CheckSignature(const MinisignSignature& signature, const SignerCheck& signer,
                                const SignedContent& content);
// Both steps at once.
SignatureVerdict CheckSignature(const MinisignSignature& signature, const TrustedKeys& trusted,
                                const SignedContent& content);
