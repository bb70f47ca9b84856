#include "firmware/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int Refuse(std::string* why, const char* text, int fd) {
  if (why != nullptr) *why = text;
  if (fd >= 0) ::close(fd);
  return -1;
}

const char* KindFault(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "is a directory";
  if (!S_ISREG(status.st_mode)) return "is not a regular file";
  return nullptr;
}

// O_NONBLOCK only keeps open itself from waiting; the reads and writes that
// follow are ordinary ones.
int CheckAndMakeBlocking(int fd, std::string* why) {
  if (fd < 0) return Refuse(why, std::strerror(errno), -1);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Refuse(why, std::strerror(errno), fd);
  if (const char* fault = KindFault(status)) return Refuse(why, fault, fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Refuse(why, std::strerror(errno), fd);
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
  return CheckAndMakeBlocking(::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666), why);
}
