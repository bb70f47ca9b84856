#pragma once
#include <optional>
#include <string>

#include "firmware/file_digests.h"
#include "signature/minisign_signature.h"
#include "signature/signature_check.h"

// The name a firmware file's detached signature has beside it.
inline constexpr const char* SIGNATURE_SUFFIX = ".minisig";

// The detached signature beside the firmware file a load opened, read once
// by that load, and its verdict over the bytes the load's pass read.
class CLoadSignature {
 public:
  // Reads firmwarePath + SIGNATURE_SUFFIX: a regular file of at most
  // SIGNATURE_FILE_MAX bytes. None there: the file is unsigned.
  void Read(const std::string& firmwarePath);
  // What the load's pass must compute for the signature it read.
  FileHashing Hashing() const;
  // What the verdict owes to the keys alone, on any thread while the pass
  // reads; nothing else may use this signature meanwhile.
  void CheckSigner(const TrustedKeys& trusted);
  // The verdict over the pass's digests, once CheckSigner is done.
  SignatureVerdict Verdict(const FileDigests& digests) const;

  static constexpr std::size_t SIGNATURE_FILE_MAX = 16 * 1024;

 private:
  bool m_present = false;
  std::string m_name;     // the signature file's name, for the causes
  std::string m_failure;  // why it could not be read or parsed
  std::optional<MinisignSignature> m_parsed;
  std::optional<SignerCheck> m_signer;
};
