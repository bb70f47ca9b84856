/*
 * Puts new content in a part beside the target and swaps it in with one rename. Open resolves the
 * path, refuses what is no regular file, clears leftovers and creates the part; Write may then be
 * called several times before Commit. Between calls m_fd and m_part are either both set or both
 * empty, and Discard brings them back to empty. FollowLinks and SameFile also work alone, to find
 * or compare the files that paths name.
 */
#include "firmware/replacing_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int MOST_LINKS = 40;

std::string ErrnoText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<name>.<pid>.part" of a process that no longer runs.
bool IsDeadPart(std::string_view entry, std::string_view name) {
  constexpr std::string_view SUFFIX = ".part";
  // The length test comes first: it keeps entry[name.size()] in range and leaves at least one
  // character for the pid. For "a.hex" the shortest match is "a.hex.7.part".
  if (entry.size() <= name.size() + 1 + SUFFIX.size() || !entry.starts_with(name) ||
      entry[name.size()] != '.' || !entry.ends_with(SUFFIX)) {
    return false;
  }
  const std::string_view digits =
      entry.substr(name.size() + 1, entry.size() - name.size() - 1 - SUFFIX.size());
  // Nine digits, 999999999 at most, cannot overflow a 32-bit pid_t below.
  if (digits.empty() || digits.size() > 9) return false;
  pid_t pid = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  // Signal 0 sends nothing and only asks whether the process exists. EPERM would mean that it
  // does, under another user, so ESRCH alone counts as dead.
  return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

void RemoveDeadParts(const std::string& target) {
  const std::string directory = DirectoryOf(target);
  const std::string name = NameOf(target);
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (IsDeadPart(entry->d_name, name)) ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool FollowLinks(const std::string& path, std::string& target, std::string* why) {
  target = path;
  // A chain of 40 links passes, as the turn with followed at 40 finds the file itself; a
  // forty-first link ends in ELOOP.
  for (int followed = 0; followed <= MOST_LINKS; ++followed) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    // A link may report a size of 0, so 255 stands in. readlink adds no NUL; the resize below cuts
    // the string to what it wrote.
    std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
    if (length < 0) return true;
    link.resize(static_cast<std::size_t>(length));
    if (link.starts_with('/')) {
      target = link;
    } else {
      // A relative link counts from the directory that holds it: "/x/cur" linking to "v2/a" gives
      // "/x/v2/a".
      target = DirectoryOf(target).append("/").append(link);
    }
  }
  if (why != nullptr) *why = ErrnoText(ELOOP);
  return false;
}

bool SameFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  if (::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  // At least one stat failed, so there are no two inodes to compare; the resolved paths are
  // compared instead.
  std::string firstTarget;
  std::string secondTarget;
  if (!FollowLinks(first, firstTarget, nullptr) || !FollowLinks(second, secondTarget, nullptr)) return false;
  std::error_code error;
  const std::filesystem::path one = std::filesystem::weakly_canonical(firstTarget, error);
  if (error) return false;
  return one == std::filesystem::weakly_canonical(secondTarget, error) && !error;
}

ReplacingFile::~ReplacingFile() {
  Discard();
}

bool ReplacingFile::Open(const std::string& path, std::string* why) {
  Discard();
  std::string target;
  if (!FollowLinks(path, target, why)) return false;
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    *why = "is a directory";
    return false;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    *why = "is not a regular file";
    return false;
  }
  RemoveDeadParts(target);
  const std::string part = target + "." + std::to_string(::getpid()) + ".part";
  // O_EXCL refuses a name already taken, so two objects in one process cannot write to the same
  // part.
  m_fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (m_fd < 0) {
    *why = ErrnoText(errno);
    return false;
  }
  // Recorded only now, so that Discard never unlinks a part this object did not create.
  m_part = part;
  m_target = target;
  if (exists) {
    // The owner first, as a change of owner clears the set-id bits. Keeping
    // another's owner takes root; without it the part stays the writer's.
    const int ownerKept = ::fchown(m_fd, existing.st_uid, existing.st_gid);
    static_cast<void>(ownerKept);
    ::fchmod(m_fd, existing.st_mode & 07777);
  }
  return true;
}

bool ReplacingFile::Write(const void* data, std::size_t size, std::string* why) {
  // A write that returns 0 sets no errno; clearing it first lets that case be told apart and
  // reported as ENOSPC.
  errno = 0;
  if (m_fd < 0 || !WriteAll(m_fd, static_cast<const char*>(data), size)) {
    *why = ErrnoText(errno != 0 ? errno : ENOSPC);
    Discard();
    return false;
  }
  return true;
}

bool ReplacingFile::Commit(std::string* why) {
  if (m_fd < 0) {
    *why = ErrnoText(EBADF);
    return false;
  }
  // On the disk before it takes the name, so that a crash leaves the old
  // file or the whole new one.
  const bool synced = ::fsync(m_fd) == 0;
  const int syncError = errno;
  const bool closed = ::close(m_fd) == 0;
  const int closeError = errno;
  // Cleared even when close failed, or Discard would close a number that may by then belong to
  // another file.
  m_fd = -1;
  if (!synced || !closed) {
    *why = ErrnoText(!synced ? syncError : closeError);
    Discard();
    return false;
  }
  if (::rename(m_part.c_str(), m_target.c_str()) != 0) {
    *why = ErrnoText(errno);
    Discard();
    return false;
  }
  m_part.clear();
  return true;
}

void ReplacingFile::Discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_part.empty()) ::unlink(m_part.c_str());
  m_part.clear();
}
