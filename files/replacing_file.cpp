#include "files/replacing_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Names tried for a part before giving up: another PID namespace may run a
// writer with this process's PID beside the same target.
constexpr int PART_NAMES = 16;

std::string ErrnoText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "<name>.<digits and dashes>.part".
bool IsPartOf(std::string_view entry, std::string_view name) {
  constexpr std::string_view SUFFIX = ".part";
  if (entry.size() <= name.size() + 1 + SUFFIX.size() || !entry.starts_with(name) ||
      entry[name.size()] != '.' || !entry.ends_with(SUFFIX)) {
    return false;
  }
  const std::string_view tag = entry.substr(name.size() + 1, entry.size() - name.size() - 1 - SUFFIX.size());
  if (tag.empty() || tag.size() > 24) return false;
  for (const char c : tag) {
    if ((c < '0' || c > '9') && c != '-') return false;
  }
  return true;
}

// A part is abandoned when it is this user's regular file and no writer
// holds its lock; the lock is held while it is checked, so that no writer
// can take the part up in between.
void RemoveIfAbandoned(int folder, const char* entry) {
  struct stat before {};
  if (::fstatat(folder, entry, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
      before.st_uid != ::geteuid()) {
    return;
  }
  const int fd = ::openat(folder, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  struct stat still {};
  if (::fstat(fd, &opened) == 0 && SameInode(opened, before) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(folder, entry, &still, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(still, opened)) {
    ::unlinkat(folder, entry, 0);
  }
  ::close(fd);
}

void RemoveAbandonedParts(int folder, const std::string& name) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (IsPartOf(entry->d_name, name)) RemoveIfAbandoned(::dirfd(listing), entry->d_name);
  }
  ::closedir(listing);
}

// A new part, locked, and still under its name once locked (a sweep that
// took it first removes it).
int MakePart(int folder, const std::string& name, std::string& part, std::string* why) {
  for (int attempt = 0; attempt < PART_NAMES; ++attempt) {
    part = name + "." + std::to_string(::getpid()) + (attempt > 0 ? "-" + std::to_string(attempt) : "") +
           ".part";
    const int fd = ::openat(folder, part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *why = ErrnoText(errno);
      return -1;
    }
    struct stat made {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &made) == 0 &&
        ::fstatat(folder, part.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(made, named)) {
      return fd;
    }
    ::close(fd);
  }
  *why = ErrnoText(EEXIST);
  return -1;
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

ReplacingFile::~ReplacingFile() {
  Discard();
}

bool ReplacingFile::Open(const std::string& path, std::string* why) {
  Discard();
  m_path = path;
  if (!FindOutputPlace(path, m_place, why)) return false;
  RemoveAbandonedParts(m_place.folder, m_place.name);
  m_fd = MakePart(m_place.folder, m_place.name, m_part, why);
  if (m_fd < 0) {
    m_part.clear();
    Discard();
    return false;
  }
  if (m_place.exists) {
    // The owner first, as a change of owner clears the set-id bits. Keeping
    // another's owner takes root; without it the part stays the writer's.
    const int ownerKept = ::fchown(m_fd, m_place.file.st_uid, m_place.file.st_gid);
    static_cast<void>(ownerKept);
    ::fchmod(m_fd, m_place.file.st_mode & 07777);
  }
  return true;
}

bool ReplacingFile::Write(const void* data, std::size_t size, std::string* why) {
  errno = 0;
  if (m_fd < 0 || !WriteAll(m_fd, static_cast<const char*>(data), size)) {
    *why = ErrnoText(errno != 0 ? errno : ENOSPC);
    Discard();
    return false;
  }
  return true;
}

bool ReplacingFile::Commit(std::string* why) {
  bool nameTaken = false;
  return Finish(why, 0, nameTaken, false);
}

int ReplacingFile::CommitNew(std::string* why, bool& nameTaken) {
  const int fd = m_fd;
  return Finish(why, RENAME_NOREPLACE, nameTaken, true) ? fd : -1;
}

bool ReplacingFile::Finish(std::string* why, unsigned flags, bool& nameTaken, bool keep) {
  nameTaken = false;
  if (m_fd < 0) {
    *why = ErrnoText(EBADF);
    return false;
  }
  // On the disk before it takes the name, so that a crash leaves the old
  // file or the whole new one; still locked while it is renamed, so that no
  // sweep takes it.
  if (::fsync(m_fd) != 0 ||
      ::renameat2(m_place.folder, m_part.c_str(), m_place.folder, m_place.name.c_str(), flags) != 0) {
    const int error = errno;
    nameTaken = error == EEXIST;
    *why = ErrnoText(error);
    Discard();
    return false;
  }
  m_part.clear();
  m_place.made = false;
  if (!keep) ::close(m_fd);
  m_fd = -1;
  m_place = OutputPlace{};
  return true;
}

void ReplacingFile::Discard() {
  if (!m_part.empty()) ::unlinkat(m_place.folder, m_part.c_str(), 0);
  m_part.clear();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  // The file the kernel made at the end of a dangling link goes again, if
  // it is still that empty file.
  struct stat there {};
  if (m_place.made && ::fstatat(m_place.folder, m_place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameInode(there, m_place.file) && there.st_size == 0) {
    ::unlinkat(m_place.folder, m_place.name.c_str(), 0);
  }
  m_place = OutputPlace{};
}
