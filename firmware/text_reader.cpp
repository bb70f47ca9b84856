#include "firmware/text_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "files/regular_file.h"
#include "signature/signature_check.h"

namespace {
constexpr char CTRL_Z = 0x1A;

// The first LF in text[0, span), or nullptr. Lines of hex are short: a
// library search costs more to start than these few vector compares.
const char* FindLf(const char* text, std::size_t span) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; span >= 16; text += 16, span -= 16) {
    const int found =
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), lf));
    if (found != 0) return text + std::countr_zero(static_cast<unsigned>(found));
  }
#endif
  return static_cast<const char*>(std::memchr(text, '\n', span));
}
}  // namespace

CTextReader::~CTextReader() {
  if (m_fd >= 0) ::close(m_fd);
}

bool CTextReader::Open(const char* path, std::string* why) {
  const int fd = OpenRegularFileToRead(path, why);
  if (fd < 0) return false;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
  return SeekStart();
}

bool CTextReader::SeekStart() {
  if (m_fd < 0) return false;
  // A failed seek leaves nothing to read rather than text from elsewhere.
  m_readError = ::lseek(m_fd, 0, SEEK_SET) != 0;
  m_exhausted = m_readError;
  m_ctrlZ = false;
  m_head = m_tail = 0;
  m_crHeld = false;
  m_digester = CTextDigester();
  m_hashing = false;
  m_fileHashes.reset();
  m_keepBytes = false;
  m_fileKept.clear();
  m_fileBytes = 0;
  return true;
}

void CTextReader::HashFile(const FileHashing& also, std::function<void()> beside) {
  m_hashing = true;
  m_fileHashes.emplace(also.blake2b, std::move(beside));
  m_keepBytes = also.keepBytes;
  // The size now only chooses where the hashes run: they take the bytes as
  // they are read, should it change.
  struct stat status {};
  if (::fstat(m_fd, &status) != 0 || status.st_size < 0) return;
  m_fileHashes->Expect(static_cast<std::uint64_t>(status.st_size));
}

void CTextReader::HashRaw(const char* data, std::size_t length) {
  m_fileHashes->Add(data, length);
  if (m_keepBytes) {
    // Past the most a legacy signature is checked over, none are kept.
    if (m_fileKept.size() + length > LEGACY_SIGNED_MAX) {
      m_keepBytes = false;
      std::vector<std::uint8_t>().swap(m_fileKept);
    } else {
      m_fileKept.insert(m_fileKept.end(), data, data + length);
    }
  }
  m_fileBytes += length;
}

std::size_t CTextReader::PeekPiece(const char*& text, std::size_t limit) {
  limit = std::min(limit, MAX_PIECE);
  std::size_t count = 0;
  for (;;) {
    const std::size_t available = m_tail - m_head;
    const std::size_t span = std::min(available, limit);
    const char* lf = FindLf(m_buffer + m_head, span);
    if (lf != nullptr) {
      count = static_cast<std::size_t>(lf - (m_buffer + m_head)) + 1;
      break;
    }
    if (available >= limit || (m_exhausted && !m_crHeld)) {
      count = span;
      break;
    }
    Fetch();
  }
  text = m_buffer + m_head;
  m_head += count;
  return count;
}

std::size_t CTextReader::ReadPiece(char* out, std::size_t limit) {
  const char* text = nullptr;
  const std::size_t count = PeekPiece(text, limit);
  std::memcpy(out, text, count);
  return count;
}

TextDigest CTextReader::FinishPass() {
  m_head = m_tail = 0;
  m_crHeld = false;
  while (!m_exhausted) ReadRaw(m_buffer, BUFFER_SIZE);
  return m_digester.Result();
}

bool CTextReader::FinishFile(FileDigests& digests) {
  if (!m_hashing || m_readError) return false;
  m_hashing = false;
  for (;;) {
    const ssize_t n = ::read(m_fd, m_buffer, BUFFER_SIZE);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      m_readError = true;
      return false;
    }
    if (n == 0) break;
    HashRaw(m_buffer, static_cast<std::size_t>(n));
  }
  m_fileHashes->Finish();
  digests = {m_fileBytes, m_fileHashes->Sha256().HexResult(), std::nullopt, std::nullopt};
  if (m_fileHashes->Blake2b()) digests.blake2b = m_fileHashes->Blake2b()->Result();
  if (m_keepBytes) digests.bytes = std::move(m_fileKept);
  m_fileHashes.reset();
  m_keepBytes = false;
  m_fileKept.clear();
  return true;
}

// Reads up to wanted bytes of the file into into, as far as a Ctrl-Z, and
// digests them. Returns the number of text bytes; sets m_exhausted at the
// end of the text.
std::size_t CTextReader::ReadRaw(char* into, std::size_t wanted) {
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::read(m_fd, into + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The end of the file or an error; both end the text.
      m_exhausted = true;
      m_readError = n < 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (m_hashing) HashRaw(into, got);
  const void* ctrlZ = std::memchr(into, CTRL_Z, got);
  if (ctrlZ != nullptr) {
    got = static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - into);
    m_exhausted = true;
    m_ctrlZ = true;
  }
  m_digester.Add(into, got);
  return got;
}

// Moves the undelivered text to the front and appends the next chunk of the
// file, translated. Always makes progress: adds text or sets m_exhausted.
void CTextReader::Fetch() {
  const std::size_t kept = m_tail - m_head;
  std::memmove(m_buffer, m_buffer + m_head, kept);
  m_head = 0;
  m_tail = kept;
  std::size_t rawEnd = kept;
  if (m_crHeld) {
    m_buffer[rawEnd++] = '\r';
    m_crHeld = false;
  }
  if (!m_exhausted) rawEnd += ReadRaw(m_buffer + rawEnd, BUFFER_SIZE - rawEnd);
  m_tail = DropCrBeforeLf(kept, rawEnd);
  if (!m_exhausted && m_tail > kept && m_buffer[m_tail - 1] == '\r') {
    --m_tail;
    m_crHeld = true;
  }
}

// Removes every CR that is followed by LF in m_buffer[from, to); returns the
// new end. A CR not followed by LF stays a character of the line.
std::size_t CTextReader::DropCrBeforeLf(std::size_t from, std::size_t to) {
  std::size_t write = from;
  std::size_t read = from;
  while (read < to) {
    const void* cr = std::memchr(m_buffer + read, '\r', to - read);
    const std::size_t next =
        cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - m_buffer) : to;
    if (write != read) std::memmove(m_buffer + write, m_buffer + read, next - read);
    write += next - read;
    read = next;
    if (read == to) break;
    if (read + 1 < to && m_buffer[read + 1] == '\n') {
      ++read;  // the LF alone stands for the line end
    } else {
      m_buffer[write++] = '\r';
      ++read;
    }
  }
  return write;
}
