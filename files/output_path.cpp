/*
 * Turns an output path into an open folder descriptor and a name in it, and tells whether two
 * paths lead to one file. FindOutputPlace splits the path, opens the folder and looks at the name
 * without following it; a name that is there is then opened, and the descriptor decides what it
 * really is. Where that open went through a link, LocateOpened replaces folder and name by those
 * of the file reached. An OutputPlace owns its folder descriptor, so it moves but never copies.
 * SameFile works apart from this, comparing what Identify finds for each path.
 */
#include "files/output_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

std::string ErrnoText(int error) {
  char buffer[128];
  // The GNU strerror_r may return a fixed text and leave buffer untouched, so its result is used,
  // not buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

bool Fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

const char* KindFault(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (!S_ISREG(mode)) return "is not a regular file";
  return nullptr;
}

// The folder part and the last name of a path; a trailing slash leaves the
// name empty.
void Split(const std::string& path, std::string& folder, std::string& name) {
  // "out/a.bin" gives "out" and "a.bin", "/a.bin" gives "/" and "a.bin", and "a.bin" gives "." and
  // "a.bin".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
    return;
  }
  folder = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
}

int OpenFolder(const std::string& folder) {
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The folder and name that hold the file open on fd, as the kernel itself
// names what it opened; checked to hold that very file.
bool LocateOpened(int fd, const struct stat& file, OutputPlace& place, std::string* why) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
  // readlink cuts a long path without an error, so a result that fills the buffer counts as
  // failed.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size() || path[0] != '/') {
    return Fail(why, "cannot tell where the file is");
  }
  path.resize(static_cast<std::size_t>(length));
  std::string folder;
  std::string name;
  Split(path, folder, name);
  const int folderFd = OpenFolder(folder);
  struct stat there {};
  // The path is only text and may be stale: a file removed meanwhile reads as its old path with "
  // (deleted)" added. Only an equal inode proves the name.
  if (folderFd < 0 || ::fstatat(folderFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameInode(there, file)) {
    if (folderFd >= 0) ::close(folderFd);
    return Fail(why, "the file changed while it was opened");
  }
  ::close(place.folder);
  // Replaced only after the check, so a failure leaves place with the folder it had.
  place.folder = folderFd;
  place.name = name;
  return true;
}

}  // namespace

OutputPlace::~OutputPlace() {
  if (folder >= 0) ::close(folder);
}

OutputPlace::OutputPlace(OutputPlace&& other) noexcept
    : folder(std::exchange(other.folder, -1)),
      name(std::move(other.name)),
      exists(other.exists),
      made(other.made),
      file(other.file) {}

OutputPlace& OutputPlace::operator=(OutputPlace&& other) noexcept {
  if (this != &other) {
    if (folder >= 0) ::close(folder);
    folder = std::exchange(other.folder, -1);
    name = std::move(other.name);
    exists = other.exists;
    made = other.made;
    file = other.file;
  }
  return *this;
}

bool FindOutputPlace(const std::string& path, OutputPlace& place, std::string* why) {
  place = OutputPlace{};
  std::string folder;
  Split(path, folder, place.name);
  place.folder = OpenFolder(folder);
  if (place.folder < 0) return Fail(why, ErrnoText(errno));
  if (place.name.empty() || place.name == "." || place.name == "..") {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return Fail(why, ErrnoText(errno));
    return Fail(why, "is a directory");
  }
  struct stat at {};
  if (::fstatat(place.folder, place.name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing name is a success: nothing is created, and exists and made stay false.
    return errno == ENOENT || Fail(why, ErrnoText(errno));
  }
  if (!S_ISLNK(at.st_mode)) {
    if (const char* fault = KindFault(at.st_mode)) return Fail(why, fault);
  }
  struct stat end {};
  // Must be known before the open below, which creates the missing file. A link loop fails with
  // ELOOP instead, so it isn't dangling and the open reports it.
  const bool dangling =
      S_ISLNK(at.st_mode) && ::fstatat(place.folder, place.name.c_str(), &end, 0) != 0 && errno == ENOENT;
  // Opened as cp or a shell's '>' opens it, without truncating: the kernel
  // follows the link, or refuses to, and makes a dangling link's file.
  const int fd = ::openat(place.folder, place.name.c_str(),
                          O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == EISDIR) return Fail(why, "is a directory");
    // A non-blocking open for writing gives ENXIO for a FIFO that has no reader.
    if (error == ENXIO) return Fail(why, "is not a regular file");
    return Fail(why, ErrnoText(error));
  }
  struct stat file {};
  bool found = ::fstat(fd, &file) == 0;
  if (!found) {
    Fail(why, ErrnoText(errno));
  } else if (const char* fault = KindFault(file.st_mode)) {
    found = Fail(why, fault);
  } else if (S_ISLNK(at.st_mode) || !SameInode(at, file)) {
    found = LocateOpened(fd, file, place, why);
  }
  ::close(fd);
  if (!found) return false;
  place.file = file;
  // A file just made counts as made, not as existing, so ReplacingFile copies no mode or owner
  // from it and Discard may remove it.
  place.exists = !dangling;
  place.made = dangling;
  return true;
}

namespace {

// What a path names: the file where there is one, else its folder and name.
struct Identity {
  bool exists = false;
  struct stat status {};
  std::string name;
};

bool Identify(const std::string& path, Identity& identity) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    // The name stays empty here, so two paths to one file match whatever they are called.
    identity.exists = ::fstat(fd, &identity.status) == 0;
    ::close(fd);
    return identity.exists;
  }
  if (errno != ENOENT) return false;
  std::string folder;
  Split(path, folder, identity.name);
  const int folderFd = OpenFolder(folder);
  if (folderFd < 0) return false;
  // With no file there, status is the folder's: "a.bin" and "./a.bin" then give the same inode and
  // name.
  const bool known = ::fstat(folderFd, &identity.status) == 0;
  ::close(folderFd);
  return known;
}

}  // namespace

bool SameFile(const std::string& first, const std::string& second) {
  Identity a;
  Identity b;
  if (!Identify(first, a) || !Identify(second, b)) return false;
  return a.exists == b.exists && SameInode(a.status, b.status) && a.name == b.name;
}
