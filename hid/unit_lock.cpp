#include "hid/unit_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace {

// Never blocks in open (a FIFO), never follows a symbolic link at the name,
// never leaks into a child process.
constexpr int OPEN_FLAGS = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// Open to the folder's group, whatever the umask: its members are the
// unit's users.
constexpr mode_t LOCK_FILE_MODE = 0660;

std::string SystemReason(int error) {
  return std::system_category().message(error);
}

// The process holding the flock on fd's file, as the kernel lists it in
// /proc/locks ("1: FLOCK  ADVISORY  WRITE 4242 fe:00:1052127 0 EOF"); 0 when
// it is not listed (a process of another PID namespace).
pid_t ListedHolder(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return 0;
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, where;
    if (!(fields >> number >> kind >> advisory >> mode >> pid >> where)) continue;
    // "->" marks a process waiting for the lock, not one holding it.
    if (kind == "FLOCK" && where == file) return static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
  }
  return 0;
}

// Busy when another holds fd's lock, with who holds it; else the fault.
bool Lock(int fd, const std::string& lock, UnitLockRefusal& refusal) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  const int error = errno;
  if (error != EWOULDBLOCK) {
    refusal.error = lock + ": " + SystemReason(error);
    return false;
  }
  refusal.busy = true;
  refusal.lock = lock;
  refusal.holderPid = ListedHolder(fd);
  struct stat process {};
  const std::string proc = "/proc/" + std::to_string(refusal.holderPid);
  if (refusal.holderPid > 0 && ::stat(proc.c_str(), &process) == 0) refusal.holderUid = process.st_uid;
  return false;
}

// LOCK_UN before close: a descriptor shared with a forked child would
// otherwise keep the lock.
void Drop(int& fd) {
  if (fd < 0) return;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  fd = -1;
}

// Keeps the characters that are safe in a file name; a port path is made of
// digits, dots and dashes anyway.
std::string SafeName(const std::string& text) {
  std::string name;
  for (const char c : text) {
    const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
    name += keep ? c : (c == '/' ? '-' : '_');
  }
  return name;
}

// The folder of the port locks, where only root made it and not every user
// may write into it; -1 where the node's lock is to hold the unit alone.
int OpenLockFolder(const std::string& directory, struct stat& folder) {
  const int fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &folder) != 0 || folder.st_uid != 0 || (folder.st_mode & S_IWOTH) != 0 ||
      ::faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The port's lock file: made by O_EXCL, or one already there that is a
// regular file with no other name, of root, of this user or of the folder's
// group. Opened read-only: flock needs no more, and nothing is written.
int OpenLockFile(int folder, const struct stat& folderStatus, const std::string& name,
                 const std::string& path, UnitLockRefusal& refusal) {
  int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | OPEN_FLAGS, LOCK_FILE_MODE);
  if (fd >= 0) {
    ::fchmod(fd, LOCK_FILE_MODE);
    return fd;
  }
  if (errno == EEXIST) fd = ::openat(folder, name.c_str(), O_RDONLY | OPEN_FLAGS);
  if (fd < 0) {
    refusal.error = "lock file " + path + ": " + SystemReason(errno);
    return -1;
  }
  struct stat file {};
  const char* fault = nullptr;
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    fault = "not a regular file";
  } else if (file.st_nlink != 1) {
    fault = "it has other names (a hard link)";
  } else if (file.st_uid != 0 && file.st_uid != ::geteuid() && file.st_gid != folderStatus.st_gid) {
    fault = "it belongs to a user outside the folder's group";
  }
  if (fault == nullptr) return fd;
  refusal.error = "lock file " + path + ": " + fault;
  ::close(fd);
  return -1;
}

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

}  // namespace

std::string UnitLockRefusal::Describe() const {
  if (!busy) return error;
  std::string text =
      "the unit on " + unitName + " is being updated by " +
      (holderPid > 0 ? "process " + std::to_string(holderPid) : std::string("another process"));
  if (holderPid > 0 && holderUid == ::geteuid()) return text;
  if (holderPid > 0) text += " of user " + UserName(holderUid);
  return text + " (it holds " + lock + ")";
}

UnitLock::~UnitLock() {
  Release();
}

UnitLock::UnitLock(UnitLock&& other) noexcept
    : m_nodeFd(std::exchange(other.m_nodeFd, -1)), m_fileFd(std::exchange(other.m_fileFd, -1)) {}

UnitLock& UnitLock::operator=(UnitLock&& other) noexcept {
  if (this != &other) {
    Release();
    m_nodeFd = std::exchange(other.m_nodeFd, -1);
    m_fileFd = std::exchange(other.m_fileFd, -1);
  }
  return *this;
}

bool UnitLock::Holds() const {
  return m_nodeFd >= 0;
}

void UnitLock::Release() {
  Drop(m_fileFd);
  Drop(m_nodeFd);
}

bool UnitLock::Take(const std::string& lockDirectory, const std::string& node, const std::string& usbPort,
                    UnitLock& lock, UnitLockRefusal& refusal) {
  lock.Release();
  refusal = UnitLockRefusal{};
  refusal.unitName = usbPort.empty() ? node : usbPort;
  UnitLock taken;

  // Read-only: opening the node neither writes to the unit nor needs more
  // than the transport's own open will. Whoever cannot open it cannot lock it.
  taken.m_nodeFd = ::open(node.c_str(), O_RDONLY | OPEN_FLAGS);
  if (taken.m_nodeFd < 0) {
    refusal.error = SystemReason(errno);
    return false;
  }
  if (!Lock(taken.m_nodeFd, node, refusal)) return false;

  if (!usbPort.empty()) {
    struct stat folderStatus {};
    const int folder = OpenLockFolder(lockDirectory, folderStatus);
    if (folder >= 0) {
      const std::string name = UnitLockFileName(usbPort);
      const std::string path = lockDirectory + "/" + name;
      taken.m_fileFd = OpenLockFile(folder, folderStatus, name, path, refusal);
      ::close(folder);
      if (taken.m_fileFd < 0 || !Lock(taken.m_fileFd, path, refusal)) return false;
    }
  }
  lock = std::move(taken);
  return true;
}

std::string UnitLockFileName(const std::string& usbPort) {
  return "kelvox-unit-port-" + SafeName(usbPort) + ".lock";
}

std::string UnitLockDirectory() {
  return KELVOX_LOCK_DIR;
}
