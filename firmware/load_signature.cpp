#include "firmware/load_signature.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "files/regular_file.h"

namespace {

// The signature file's text, at most limit + 1 bytes of it; false with *why.
bool ReadBounded(const std::string& path, std::size_t limit, std::string& text, std::string* why) {
  const int fd = OpenRegularFileToRead(path.c_str(), why);
  if (fd < 0) return false;
  text.assign(limit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = "a read failed";
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return true;
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void CLoadSignature::Read(const std::string& firmwarePath) {
  *this = CLoadSignature();
  const std::string path = firmwarePath + SIGNATURE_SUFFIX;
  m_name = NameOf(path);
  std::string text;
  std::string why;
  if (!ReadBounded(path, SIGNATURE_FILE_MAX, text, &why)) {
    // Only a name that leads nowhere is no signature; anything else there
    // that does not read is a bad one.
    struct stat status {};
    m_present = ::lstat(path.c_str(), &status) == 0 || errno != ENOENT;
    m_failure = "its signature file " + m_name + " cannot be read: " + why;
    return;
  }
  m_present = true;
  if (text.size() > SIGNATURE_FILE_MAX) {
    m_failure = "its signature file " + m_name + " is not a minisign signature (it is too long)";
    return;
  }
  m_parsed = ParseSignature(text, &why);
  if (!m_parsed) m_failure = "its signature file " + m_name + " is not sound: " + why;
}

FileHashing CLoadSignature::Hashing() const {
  if (!m_parsed) return {};
  return {m_parsed->prehashed, !m_parsed->prehashed};
}

void CLoadSignature::CheckSigner(const TrustedKeys& trusted) {
  if (m_parsed) m_signer = ::CheckSigner(*m_parsed, trusted);
}

SignatureVerdict CLoadSignature::Verdict(const FileDigests& digests) const {
  if (!m_present) return {};
  if (!m_parsed) {
    SignatureVerdict bad;
    bad.state = SignatureVerdict::State::Bad;
    bad.cause = m_failure;
    return bad;
  }
  SignedContent content;
  content.blake2b = digests.blake2b;
  if (digests.bytes) content.bytes = std::span<const std::uint8_t>(*digests.bytes);
  return CheckSignature(*m_parsed, m_signer.value(), content);
}
