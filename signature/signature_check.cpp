/*
 * Decides whether a signature is good, in two steps. CheckSigner finds the key by its id and
 * verifies the trusted comment, without the file; CheckSignature passes on a refusal from that
 * step or verifies the content with the key found. The SignerCheck has to come from the same
 * signature, since its key and commentSigned are used as they stand. A verdict stays Bad until
 * every check has passed.
 */
#include "signature/signature_check.h"

#include <sodium.h>

#include <algorithm>

namespace {

bool Verifies(const std::array<std::uint8_t, 64>& signature, const std::uint8_t* message, std::size_t length,
              const MinisignKey& key) {
  // libsodium returns 0 for a signature that holds and -1 for one that does not.
  return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

}  // namespace

std::string ReleaseOf(const std::string& trustedComment) {
  static constexpr std::string_view KEY = "version=";
  std::size_t at = 0;
  while ((at = trustedComment.find(KEY, at)) != std::string::npos) {
    // The match counts only at the start of a word: "subversion=2 version=1.11" skips the first
    // hit and gives "1.11".
    if (at == 0 || trustedComment[at - 1] == ' ' || trustedComment[at - 1] == '\t') {
      const std::size_t start = at + KEY.size();
      const std::size_t end = trustedComment.find_first_of(" \t", start);
      return trustedComment.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    at += KEY.size();
  }
  return {};
}

SignerCheck CheckSigner(const MinisignSignature& signature, const TrustedKeys& trusted) {
  SignerCheck check;
  const auto refuse = [&](std::string cause) {
    check.refused.emplace();
    check.refused->state = SignatureVerdict::State::Bad;
    check.refused->keyId = KeyIdText(signature.keyId);
    check.refused->cause = std::move(cause);
    return check;
  };
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return refuse("its signature cannot be checked: libsodium did not start");
  const std::string keyId = KeyIdText(signature.keyId);
  // Looked up before the trusted keys, so an id in both lists is refused.
  if (std::find(trusted.revoked.begin(), trusted.revoked.end(), signature.keyId) != trusted.revoked.end()) {
    return refuse("it is signed by key " + keyId + ", which is revoked");
  }
  const auto key = std::find_if(trusted.keys.begin(), trusted.keys.end(),
                                [&](const MinisignKey& k) { return k.id == signature.keyId; });
  if (key == trusted.keys.end())
    return refuse("it is signed by key " + keyId + ", which is not a trusted key");
  check.key = *key;
  // The global signature covers the 64 signature bytes followed by the comment, so a comment taken
  // from another signature does not verify.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
  // A failure here is recorded and not refused, so that CheckSignature can report a changed file
  // first.
  check.commentSigned = Verifies(signature.globalSignature, global.data(), global.size(), *key);
  return check;
}

SignatureVerdict CheckSignature(const MinisignSignature& signature, const SignerCheck& signer,
                                const SignedContent& content) {
  if (signer.refused) return *signer.refused;
  SignatureVerdict verdict;
  verdict.state = SignatureVerdict::State::Bad;
  verdict.keyId = KeyIdText(signature.keyId);
  // Stays false when a pre-hashed signature comes without a digest, which then ends Bad like a
  // mismatch.
  bool overFile = false;
  if (signature.prehashed && content.blake2b) {
    overFile = Verifies(signature.signature, content.blake2b->data(), content.blake2b->size(), signer.key);
  } else if (!signature.prehashed && content.bytes) {
    overFile = Verifies(signature.signature, content.bytes->data(), content.bytes->size(), signer.key);
  } else if (!signature.prehashed) {
    verdict.cause = "its legacy signature (minisign -l) is over a file of more than " +
                    std::to_string(LEGACY_SIGNED_MAX / (1024 * 1024)) +
                    " MiB, which is not checked; sign it in minisign's default form";
    return verdict;
  }
  // Tested before the comment: when both fail, the cause names the file.
  if (!overFile) {
    verdict.cause =
        "its signature by key " + verdict.keyId + " does not match the file: it changed since it was signed";
    return verdict;
  }
  if (!signer.commentSigned) {
    verdict.cause = "its signature's trusted comment was changed after it was signed by key " + verdict.keyId;
    return verdict;
  }
  // Only a good verdict carries the comment and release, so unverified text never reaches those
  // fields.
  verdict.state = SignatureVerdict::State::Good;
  verdict.trustedComment = signature.trustedComment;
  verdict.release = ReleaseOf(signature.trustedComment);
  return verdict;
}

SignatureVerdict CheckSignature(const MinisignSignature& signature, const TrustedKeys& trusted,
                                const SignedContent& content) {
  return CheckSignature(signature, CheckSigner(signature, trusted), content);
}
