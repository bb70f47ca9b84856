/*
 * Builds the signing rules a run follows and judges a firmware file's signature by them.
 * LoadSigningPolicy fills one SigningPolicy in steps, keys first, then revoked ids, then the
 * policy file, and stops at the first step that fails. The helpers leave the reason in the
 * policy's problem text, which marks a half-filled policy as unusable. CheckSigning reads that
 * text before it looks at the signature, and SignedLine words the log line for a good one.
 */
#include "app/signing_policy.h"

#include <algorithm>
#include <filesystem>

#include "files/regular_file.h"
#include "signature/minisign_key.h"

namespace {

// The lines of text without comments, blanks and surrounding spaces, each
// with its number.
std::vector<std::pair<int, std::string>> SettingLines(const std::string& text) {
  std::vector<std::pair<int, std::string>> lines;
  std::size_t at = 0;
  // Blank and comment lines are counted too, so the number in an error message is the line an
  // editor shows.
  for (int number = 1; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Without a '#', find gives npos and substr keeps the whole line; "ab # c" becomes "ab " here
    // and loses its last space below.
    line = line.substr(0, line.find('#'));
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    lines.emplace_back(number, line);
  }
  return lines;
}

// Reads path when it is there; false with *problem when it is there but
// does not read.
bool ReadIfThere(const std::string& path, std::string& text, bool& there, std::string& problem) {
  std::error_code error;
  // The link itself is looked at, not its target: a dangling link counts as there, fails to read
  // and becomes a problem instead of passing for an absent file.
  there = std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
  if (!there) return true;
  std::string why;
  if (ReadWholeRegularFile(path.c_str(), text, &why)) return true;
  problem = path + " cannot be read: " + why;
  return false;
}

bool AddKey(const std::string& path, SigningPolicy& policy) {
  std::string text;
  std::string why;
  if (!ReadWholeRegularFile(path.c_str(), text, &why)) {
    policy.problem = "the trusted key " + path + " cannot be read: " + why;
    return false;
  }
  const std::optional<MinisignKey> key = ParsePublicKey(text, &why);
  if (!key) {
    policy.problem = "the trusted key " + path + " is " + why;
    return false;
  }
  policy.trusted.keys.push_back(*key);
  return true;
}

bool ReadRevoked(const std::string& path, SigningPolicy& policy) {
  std::string text;
  bool there = false;
  // An absent file leaves problem empty and gives true; a failed read has filled it and gives
  // false.
  if (!ReadIfThere(path, text, there, policy.problem) || !there) return policy.problem.empty();
  for (const auto& [number, line] : SettingLines(text)) {
    const std::optional<KeyId> id = ParseKeyIdText(line);
    if (!id) {
      policy.problem = path + ", line " + std::to_string(number) + ": not a key id (as minisign shows it)";
      return false;
    }
    policy.trusted.revoked.push_back(*id);
  }
  return true;
}

bool ReadPolicy(const std::string& path, SigningPolicy& policy) {
  std::string text;
  bool there = false;
  if (!ReadIfThere(path, text, there, policy.problem) || !there) return policy.problem.empty();
  for (const auto& [number, line] : SettingLines(text)) {
    // A "no" line is accepted but clears nothing, so it cannot undo an earlier "yes" or the
    // caller's requireSignature.
    if (line == "require-signature=yes") {
      policy.required = true;
    } else if (line != "require-signature=no") {
      policy.problem = path + ", line " + std::to_string(number) + ": not a setting (require-signature=yes)";
      return false;
    }
  }
  return true;
}

}  // namespace

SigningPolicy LoadSigningPolicy(const std::string& configDir, const std::vector<std::string>& keyFiles,
                                bool requireSignature) {
  SigningPolicy policy;
  policy.required = requireSignature;
  const std::filesystem::path keys = std::filesystem::path(configDir) / "keys.d";
  std::vector<std::string> found;
  std::error_code error;
  // A missing keys.d makes the iterator equal to end at once, which means no keys, not a problem.
  for (std::filesystem::directory_iterator entry(keys, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().extension() == ".pub") found.push_back(entry->path().string());
  }
  // Directory order is unspecified; sorting keeps the order of the keys, and which bad one is
  // reported, the same on each run.
  std::sort(found.begin(), found.end());
  found.insert(found.end(), keyFiles.begin(), keyFiles.end());
  for (const std::string& path : found) {
    if (!AddKey(path, policy)) return policy;
  }
  if (!ReadRevoked((keys / "revoked").string(), policy)) return policy;
  ReadPolicy((std::filesystem::path(configDir) / "policy").string(), policy);
  return policy;
}

std::optional<PinRefusal> CheckSigning(const SignatureVerdict& signature, const SigningPolicy& policy) {
  // Comes before the signature's state, so even a good one is refused: an unread revoked list
  // could name its key.
  if (!policy.problem.empty()) {
    return PinRefusal{"its signature cannot be judged: " + policy.problem,
                      "The unit was not touched: mend or remove that file, then start again."};
  }
  switch (signature.state) {
    case SignatureVerdict::State::Good:
      return std::nullopt;
    // Refused even where no signature is required; only an unsigned file goes on to the check of
    // required.
    case SignatureVerdict::State::Bad:
      return PinRefusal{
          signature.cause,
          "The unit was not touched: flash a release signed by a trusted key, as it was signed."};
    case SignatureVerdict::State::Unsigned:
      break;
  }
  if (!policy.required) return std::nullopt;
  return PinRefusal{"not signed by a trusted key",
                    "The unit was not touched: a signature is required here; put the release's .minisig "
                    "beside it."};
}

std::optional<std::string> SignedLine(const SignatureVerdict& signature) {
  if (signature.state != SignatureVerdict::State::Good) return std::nullopt;
  return "Signed: " + signature.keyId + ", " +
         (signature.release.empty() ? signature.trustedComment : "version " + signature.release);
}
