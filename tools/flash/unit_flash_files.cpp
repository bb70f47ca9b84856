#include "tools/flash/unit_flash_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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
  if (m_fd >= 0) ::close(m_fd);
}

bool FlashDumpFile::Open(const std::string& path, const std::string& firmwarePath, std::string* why) {
  std::string fault;
  m_fd = OpenRegularFileToWrite(path.c_str(), &fault);
  if (m_fd < 0) {
    *why = "cannot open: " + fault;
    return false;
  }
  struct stat dump {};
  struct stat firmware {};
  if (::fstat(m_fd, &dump) == 0 && ::stat(firmwarePath.c_str(), &firmware) == 0 &&
      dump.st_dev == firmware.st_dev && dump.st_ino == firmware.st_ino) {
    *why = "it is the firmware file";
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  return true;
}

bool FlashDumpFile::Write(const BootloaderModel& model, std::string* why) {
  if (::ftruncate(m_fd, 0) != 0) {
    *why = SystemError("cannot truncate");
    return false;
  }
  // A chunk at a time: the unit's 5 MiB are not copied a second time.
  std::vector<std::uint8_t> chunk(CHUNK);
  for (std::uint32_t offset = 0; offset < BootloaderModel::IMAGE_SIZE; offset += CHUNK) {
    model.ReadFlash(BootloaderModel::IMAGE_BASE + offset, CHUNK, chunk.data());
    if (!WriteAll(m_fd, chunk.data(), chunk.size())) {
      *why = SystemError("cannot write");
      return false;
    }
  }
  if (::close(m_fd) != 0) {
    m_fd = -1;
    *why = SystemError("cannot write");
    return false;
  }
  m_fd = -1;
  return true;
}
