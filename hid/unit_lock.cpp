#include "hid/unit_lock.h"

#include <fcntl.h>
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

// Never blocks in open (a FIFO planted in a shared directory), never follows
// a symbolic link at the name, never leaks into a child process.
constexpr int OPEN_FLAGS = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::string SystemReason(int error) {
  return std::system_category().message(error);
}

// The lock file for writing, created 0644 when missing; another user's file
// (which a sticky directory keeps from being opened for writing, or with
// O_CREAT at all) is locked through a read-only descriptor: flock does not
// care, only the PID written in it then stays the last writer's.
int OpenLockFile(const std::string& path, bool& writable) {
  writable = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | OPEN_FLAGS, 0644);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    writable = false;
    fd = ::open(path.c_str(), O_RDONLY | OPEN_FLAGS);
  }
  return fd;
}

bool IsRegularFile(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// The process holding the flock on fd's file, as the kernel lists it in
// /proc/locks ("1: FLOCK  ADVISORY  WRITE 4242 fe:00:1052127 0 EOF"); 0 when
// it is not listed.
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

// The PID its holder wrote into a lock file; 0 when none is there.
pid_t WrittenHolder(int fd) {
  char text[24] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  return static_cast<pid_t>(std::strtol(text, nullptr, 10));
}

void WriteHolder(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  // Informative only: a failure leaves the lock as good.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
  }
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

bool Writable(const char* directory) {
  struct stat status {};
  return directory != nullptr && directory[0] == '/' && ::stat(directory, &status) == 0 &&
         S_ISDIR(status.st_mode) && ::access(directory, W_OK | X_OK) == 0;
}

}  // namespace

std::string UnitLockRefusal::Describe() const {
  if (!busy) return error;
  return "the unit on " + unitName + " is being updated by " +
         (holderPid > 0 ? "process " + std::to_string(holderPid) : std::string("another process"));
}

UnitLock::~UnitLock() {
  Release();
}

UnitLock::UnitLock(UnitLock&& other) noexcept
    : m_fileFd(std::exchange(other.m_fileFd, -1)), m_nodeFd(std::exchange(other.m_nodeFd, -1)) {}

UnitLock& UnitLock::operator=(UnitLock&& other) noexcept {
  if (this != &other) {
    Release();
    m_fileFd = std::exchange(other.m_fileFd, -1);
    m_nodeFd = std::exchange(other.m_nodeFd, -1);
  }
  return *this;
}

bool UnitLock::Holds() const {
  return m_fileFd >= 0 && m_nodeFd >= 0;
}

void UnitLock::Release() {
  Drop(m_nodeFd);
  Drop(m_fileFd);
}

bool UnitLock::Take(const std::string& lockDirectory, const std::string& node, const std::string& usbPort,
                    UnitLock& lock, UnitLockRefusal& refusal) {
  lock.Release();
  refusal = UnitLockRefusal{};
  refusal.unitName = usbPort.empty() ? node : usbPort;
  UnitLock taken;

  const std::string path = lockDirectory + "/" + UnitLockFileName(node, usbPort);
  bool writable = false;
  taken.m_fileFd = OpenLockFile(path, writable);
  if (taken.m_fileFd < 0) {
    refusal.error = "lock file " + path + ": " + SystemReason(errno);
    return false;
  }
  if (!IsRegularFile(taken.m_fileFd)) {
    refusal.error = "lock file " + path + ": not a regular file";
    return false;
  }
  if (::flock(taken.m_fileFd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    refusal.busy = error == EWOULDBLOCK;
    if (refusal.busy) {
      refusal.holderPid = ListedHolder(taken.m_fileFd);
      if (refusal.holderPid == 0) refusal.holderPid = WrittenHolder(taken.m_fileFd);
    } else {
      refusal.error = "lock file " + path + ": " + SystemReason(error);
    }
    return false;
  }
  if (writable) WriteHolder(taken.m_fileFd);

  // Read-only: opening the node neither writes to the unit nor needs more
  // than the transport's own open will.
  taken.m_nodeFd = ::open(node.c_str(), O_RDONLY | OPEN_FLAGS);
  if (taken.m_nodeFd < 0) {
    refusal.error = SystemReason(errno);
    return false;
  }
  if (::flock(taken.m_nodeFd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    refusal.busy = error == EWOULDBLOCK;
    if (refusal.busy) {
      refusal.holderPid = ListedHolder(taken.m_nodeFd);
    } else {
      refusal.error = SystemReason(error);
    }
    return false;
  }
  lock = std::move(taken);
  return true;
}

std::string UnitLockFileName(const std::string& node, const std::string& usbPort) {
  if (!usbPort.empty()) return "kelvox-unit-port-" + SafeName(usbPort) + ".lock";
  const std::size_t start = node.find_first_not_of('/');
  return "kelvox-unit-node-" + SafeName(start == std::string::npos ? node : node.substr(start)) + ".lock";
}

std::string UnitLockDirectory() {
  if (Writable("/run/lock")) return "/run/lock";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (Writable(runtime)) return runtime;
  return "/tmp";
}
