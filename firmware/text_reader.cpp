#include "firmware/text_reader.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr char CTRL_Z = 0x1A;
}

CTextReader::~CTextReader() {
  if (m_file != nullptr) std::fclose(m_file);
}

bool CTextReader::Open(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  if (m_file != nullptr) std::fclose(m_file);
  m_file = file;
  return SeekStart();
}

bool CTextReader::SeekStart() {
  if (m_file == nullptr) return false;
  std::clearerr(m_file);
  // A failed seek leaves nothing to read rather than text from elsewhere.
  m_readError = std::fseek(m_file, 0, SEEK_SET) != 0;
  m_exhausted = m_readError;
  m_head = m_tail = 0;
  m_crHeld = false;
  return true;
}

std::size_t CTextReader::ReadPiece(char* out, std::size_t limit) {
  limit = std::min(limit, MAX_PIECE);
  std::size_t count = 0;
  for (;;) {
    const std::size_t available = m_tail - m_head;
    const std::size_t span = std::min(available, limit);
    const void* lf = std::memchr(m_buffer + m_head, '\n', span);
    if (lf != nullptr) {
      count = static_cast<std::size_t>(static_cast<const char*>(lf) - (m_buffer + m_head)) + 1;
      break;
    }
    if (available >= limit || (m_exhausted && !m_crHeld)) {
      count = span;
      break;
    }
    Fetch();
  }
  std::memcpy(out, m_buffer + m_head, count);
  m_head += count;
  return count;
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
  if (!m_exhausted) {
    const std::size_t wanted = BUFFER_SIZE - rawEnd;
    const std::size_t got = std::fread(m_buffer + rawEnd, 1, wanted, m_file);
    // A short read is the end of the file or an error; both end the text.
    if (got < wanted) {
      m_exhausted = true;
      m_readError = std::ferror(m_file) != 0;
    }
    const void* ctrlZ = std::memchr(m_buffer + rawEnd, CTRL_Z, got);
    if (ctrlZ != nullptr) {
      rawEnd = static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - m_buffer);
      m_exhausted = true;
    } else {
      rawEnd += got;
    }
  }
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
