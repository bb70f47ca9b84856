#include "tools/flash/unit_flash_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "emulator/bootloader_model.h"
#include "firmware/regular_file.h"

namespace {

std::string SystemError(const char* what) {
  char text[128];
  return std::string(what) + ": " + strerror_r(errno, text, sizeof text);
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

constexpr std::uint32_t CHUNK = 64 * 1024;

}  // namespace

bool PresetFlashFromFile(BootloaderModel& model, const std::string& path, std::string* why, bool* tooLarge) {
  *tooLarge = false;
  std::string fault;
  const int fd = OpenRegularFileToRead(path.c_str(), &fault);
  if (fd < 0) {
    *why = "cannot open: " + fault;
    return false;
  }
  std::vector<std::uint8_t> chunk(CHUNK);
  std::uint64_t offset = 0;
  bool sound = true;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = SystemError("cannot read");
      sound = false;
      break;
    }
    if (got == 0) break;
    if (offset + static_cast<std::uint64_t>(got) > BootloaderModel::IMAGE_SIZE) {
      *why = "larger than the image area (5 MiB)";
      *tooLarge = true;
      sound = false;
      break;
    }
    model.LoadFlash(BootloaderModel::IMAGE_BASE + static_cast<std::uint32_t>(offset), chunk.data(),
                    static_cast<std::uint32_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  return sound;
}

FlashDumpFile::~FlashDumpFile() {
  Discard();
}

bool FlashDumpFile::Open(const std::string& path, const std::string& firmwarePath, std::string* why) {
  // The name given is looked at as a file that would be written; the dump
  // itself goes to a new file beside it, in the same directory so that the
  // rename cannot cross file systems.
  std::string fault;
  std::string finalPath = path;
  struct stat target {};
  if (::stat(path.c_str(), &target) == 0) {
    // A link is followed, as a write through it would be: the file it
    // names is replaced, not the link.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      finalPath = resolved;
      std::free(resolved);
    }
    const int fd = OpenRegularFileToWrite(path.c_str(), &fault);
    if (fd < 0) {
      *why = "cannot open: " + fault;
      return false;
    }
    ::close(fd);
    struct stat firmware {};
    if (::stat(firmwarePath.c_str(), &firmware) == 0 && target.st_dev == firmware.st_dev &&
        target.st_ino == firmware.st_ino) {
      *why = "it is the firmware file";
      return false;
    }
  }
  std::string partPath = finalPath + "." + std::to_string(::getpid()) + ".part";
  m_fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (m_fd < 0) {
    *why = SystemError("cannot open");
    return false;
  }
  m_path = std::move(finalPath);
  m_partPath = std::move(partPath);
  return true;
}

bool FlashDumpFile::Write(const BootloaderModel& model, std::string* why) {
  // A chunk at a time: the unit's 5 MiB are not copied a second time.
  std::vector<std::uint8_t> chunk(CHUNK);
  for (std::uint32_t offset = 0; offset < BootloaderModel::IMAGE_SIZE; offset += CHUNK) {
    model.ReadFlash(BootloaderModel::IMAGE_BASE + offset, CHUNK, chunk.data());
    if (!WriteAll(m_fd, chunk.data(), chunk.size())) {
      *why = SystemError("cannot write");
      Discard();
      return false;
    }
  }
  // On the disk before it takes the name, so that a crash leaves the old
  // file or the whole new one.
  const bool synced = ::fsync(m_fd) == 0;
  const bool closed = ::close(m_fd) == 0;
  m_fd = -1;
  if (!synced || !closed) {
    *why = SystemError("cannot write");
    Discard();
    return false;
  }
  if (::rename(m_partPath.c_str(), m_path.c_str()) != 0) {
    *why = SystemError("cannot rename into place");
    Discard();
    return false;
  }
  m_partPath.clear();
  return true;
}

void FlashDumpFile::Discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_partPath.empty()) ::unlink(m_partPath.c_str());
  m_partPath.clear();
}
