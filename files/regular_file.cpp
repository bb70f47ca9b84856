#include "files/regular_file.h"

#include "files/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// strerror's text for errno, through the call that is safe on any thread.
std::string ErrnoText() {
  char buffer[128];
  return strerror_r(errno, buffer, sizeof buffer);
}

int Refuse(std::string* why, const char* text, int fd) {
  if (why != nullptr) *why = text;
  if (fd >= 0) ::close(fd);
  return -1;
}

// The system's error text for what just failed; closes fd when open.
bool Failed(std::string* why, int fd) {
  Refuse(why, ErrnoText().c_str(), fd);
  return false;
}

const char* KindFault(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "is a directory";
  if (!S_ISREG(status.st_mode)) return "is not a regular file";
  return nullptr;
}

// O_NONBLOCK only keeps open itself from waiting; the reads and writes that
// follow are ordinary ones.
int CheckAndMakeBlocking(int fd, std::string* why) {
  if (fd < 0) return Refuse(why, ErrnoText().c_str(), -1);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Refuse(why, ErrnoText().c_str(), fd);
  if (const char* fault = KindFault(status)) return Refuse(why, fault, fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Refuse(why, ErrnoText().c_str(), fd);
  return fd;
}

}  // namespace

int OpenRegularFileToRead(const char* path, std::string* why) {
  return CheckAndMakeBlocking(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC), why);
}

int OpenRegularFileToWrite(const char* path, std::string* why) {
  // Looked at first, so that a FIFO without a reader is named as what it is
  // rather than by the error the non-blocking open gives ("No such device or
  // address"); the check after the open covers a path replaced in between.
  struct stat status {};
  if (::stat(path, &status) == 0) {
    if (const char* fault = KindFault(status)) return Refuse(why, fault, -1);
  }
  return CheckAndMakeBlocking(::open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666), why);
}

bool WriteWholeRegularFile(const char* path, const void* data, std::size_t size, std::string* why) {
  ReplacingFile file;
  return file.Open(path, why) && file.Write(data, size, why) && file.Commit(why);
}

bool ReadWholeRegularFile(const char* path, std::string& text, std::string* why) {
  const int fd = OpenRegularFileToRead(path, why);
  if (fd < 0) return false;
  text.clear();
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failed(why, fd);
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}
