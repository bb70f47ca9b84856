/*
 * Writes one timed line for each request to a file that Open creates and the destructor closes.
 * Until Open has succeeded, Record does nothing, so a log nobody asked for costs no file.
 */
#include "tools/virtual-unit/request_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "protocol/bootloader_commands.h"

namespace {

const char* CommandName(std::uint8_t command) {
  switch (command) {
    case BOOTCMD_VERSION:
      return "version";
    case BOOTCMD_ERASE:
      return "erase";
    case BOOTCMD_WRITE:
      return "write";
    case BOOTCMD_CRC:
      return "crc";
    default:
      return "other";
  }
}

}  // namespace

RequestLog::~RequestLog() {
  if (m_fd >= 0) ::close(m_fd);
}

bool RequestLog::Open(const std::string& path, std::string* error) {
  // With O_APPEND each write goes to the current end of the file, even if something else has
  // emptied or extended it meanwhile.
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (m_fd < 0) {
    char text[128];
    *error = path + ": " + strerror_r(errno, text, sizeof text);
    return false;
  }
  return true;
}

void RequestLog::Record(std::uint8_t command) const {
  if (m_fd < 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  char line[64];
  // Milliseconds are cut, not rounded: 41 s and 237900000 ns give "41.237".
  const int length = std::snprintf(line, sizeof line, "%lld.%03ld %s\n", static_cast<long long>(now.tv_sec),
                                   now.tv_nsec / 1000000, CommandName(command));
  // A line that cannot be written is missing from the log the test reads;
  // the unit serves on.
  const ssize_t written = ::write(m_fd, line, static_cast<std::size_t>(length));
  static_cast<void>(written);
}
