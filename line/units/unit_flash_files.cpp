/*
 * Carries the virtual unit's flash from and to files in chunks. PresetFlashFromFile loads a file
 * into the model from the start of the image area; FlashDumpFile writes the whole area out, and
 * needs Open before Write.
 */
#include "line/units/unit_flash_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "emulator/bootloader_model.h"
#include "files/regular_file.h"

namespace {

std::string SystemError(const char* what) {
  char text[128];
  // The GNU strerror_r returns the message, which need not lie in text, so the result is used and
  // not the buffer.
  return std::string(what) + ": " + strerror_r(errno, text, sizeof text);
}

// Must divide the image size, as the dump reads whole chunks only: 5 MiB makes exactly 80 of them.
constexpr std::uint32_t CHUNK = 64 * 1024;

}  // namespace

// A file shorter than the image area leaves the rest of the flash as it was, and an empty one
// changes nothing. On failure the chunks read so far stay in the model.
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
    // A file of exactly 5 MiB passes, and the next read returns 0; with one byte more, that read
    // returns 1 and the sum exceeds the size.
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

bool FlashDumpFile::Open(const std::string& path, std::string* why) {
  std::string fault;
  if (!m_file.Open(path, &fault)) {
    *why = "cannot open: " + fault;
    return false;
  }
  return true;
}

bool FlashDumpFile::Write(const BootloaderModel& model, std::string* why) {
  // A chunk at a time: the unit's 5 MiB are not copied a second time.
  std::vector<std::uint8_t> chunk(CHUNK);
  std::string fault;
  for (std::uint32_t offset = 0; offset < BootloaderModel::IMAGE_SIZE; offset += CHUNK) {
    model.ReadFlash(BootloaderModel::IMAGE_BASE + offset, CHUNK, chunk.data());
    if (!m_file.Write(chunk.data(), chunk.size(), &fault)) {
      *why = "cannot write: " + fault;
      return false;
    }
  }
  // Reached only when every chunk was written, so a dump cut short by an error is not committed.
  if (!m_file.Commit(&fault)) {
    *why = "cannot write: " + fault;
    return false;
  }
  return true;
}

void FlashDumpFile::Discard() {
  m_file.Discard();
}
