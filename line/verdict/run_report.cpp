#include "line/verdict/run_report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "files/regular_file.h"
#include "line/verdict/exit_status.h"
#include "version/product_version.h"

namespace {

std::string ErrnoText() {
  char text[128];
  return strerror_r(errno, text, sizeof text);
}

template <typename T>
nlohmann::json OrNull(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::string ReportLine(const UnitRecord& record) {
  nlohmann::ordered_json line;
  line["time"] = record.time;
  line["tool_version"] = record.toolVersion;
  line["port"] = OrNull(record.port);
  line["serial"] = OrNull(record.serial);
  line["firmware"] = record.firmware;
  line["firmware_sha256"] = OrNull(record.firmwareSha256);
  if (record.check) {
    line["check_start"] = Hex(record.check->start, 8);
    line["check_length"] = record.check->length;
    line["check_crc"] = Hex(record.check->crc, 4);
  } else {
    line["check_start"] = nullptr;
    line["check_length"] = nullptr;
    line["check_crc"] = nullptr;
  }
  line["signature"] = OrNull(record.signature);
  line["signed_by"] = OrNull(record.signedBy);
  line["signed_release"] = OrNull(record.signedRelease);
  line["bootloader"] = OrNull(record.bootloader);
  line["verdict"] = record.verdict;
  line["status"] = record.status;
  line["duration_s"] = record.seconds;
  // A path that is not UTF-8 must not stop the record being written.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

UnitRecord FirmwareRecord(const std::string& firmwarePath) {
  UnitRecord record;
  record.toolVersion = KELVOX_VERSION;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(firmwarePath, error);
  record.firmware = error ? firmwarePath : absolute.lexically_normal().string();
  return record;
}

void NameUnit(UnitRecord& record, const std::string& usbPort, const std::string& serial, bool inProcess) {
  if (inProcess) {
    record.port = "virtual";
  } else if (!usbPort.empty()) {
    record.port = usbPort;
  }
  if (!serial.empty()) record.serial = serial;
}

void NameFirmware(UnitRecord& record, const FirmwareFacts& facts) {
  record.firmwareSha256 = facts.sha256;
  record.check = CheckRange{facts.checkStart, facts.checkLength, facts.checkCrc};
  const SignatureVerdict& signature = facts.signature;
  using State = SignatureVerdict::State;
  record.signature = signature.state == State::Good       ? "good"
                     : signature.state == State::Unsigned ? "unsigned"
                                                          : "refused";
  record.signedBy.reset();
  record.signedRelease.reset();
  if (!signature.keyId.empty()) record.signedBy = signature.keyId;
  if (!signature.release.empty()) record.signedRelease = signature.release;
}

void CloseRecord(UnitRecord& record, int status, bool dryRun, std::chrono::steady_clock::time_point started) {
  record.time = UtcTimestamp();
  record.status = status;
  record.verdict = ExitWord(status, dryRun);
  record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

RunReportFile::~RunReportFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool RunReportFile::Open(const std::string& path, const std::string& firmwarePath, std::string* why) {
  std::string fault;
  OutputPlace place;
  if (!FindOutputPlace(path, place, &fault)) {
    *why = "cannot open: " + fault;
    return false;
  }
  struct stat firmware {};
  if (place.exists && ::stat(firmwarePath.c_str(), &firmware) == 0 && place.file.st_dev == firmware.st_dev &&
      place.file.st_ino == firmware.st_ino) {
    *why = "it is the firmware file";
    return false;
  }
  if (place.exists || place.made) return OpenExisting(place, why);
  // Made beside now, so that a folder that cannot be written fails at once.
  if (!m_first.Open(path, &fault)) {
    *why = "cannot open: " + fault;
    return false;
  }
  m_path = path;
  return true;
}

bool RunReportFile::OpenExisting(const OutputPlace& place, std::string* why) {
  // The file found, by its folder and name: no link is followed again.
  const int fd = ::openat(place.folder, place.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat opened {};
  if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_dev != place.file.st_dev ||
      opened.st_ino != place.file.st_ino) {
    *why = "cannot open: " + (fd < 0 ? ErrnoText() : std::string("the file changed while it was opened"));
    if (fd >= 0) ::close(fd);
    return false;
  }
  // Every record goes to the end, also when another run appends to the same
  // file between two of ours.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, (flags | O_APPEND) & ~O_NONBLOCK) != 0) {
    *why = "cannot open: " + ErrnoText();
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_path.clear();
  return true;
}

// The file's first record, whole in a part that then takes the free name;
// where another run made the file first, the record goes after its lines.
bool RunReportFile::AppendFirst(const std::string& line, std::string* why) {
  std::string fault;
  if (!m_first.IsOpen() && !m_first.Open(m_path, &fault)) {
    *why = "cannot open: " + fault;
    return false;
  }
  bool taken = false;
  const int fd = m_first.Write(line.data(), line.size(), &fault) ? m_first.CommitNew(&fault, taken) : -1;
  if (fd < 0 && !taken) {
    *why = "cannot write: " + fault;
    return false;
  }
  if (fd >= 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_APPEND);
    ::flock(fd, LOCK_UN);
    m_fd = fd;
    m_path.clear();
    return true;
  }
  OutputPlace place;
  if (!FindOutputPlace(m_path, place, &fault) || !place.exists) {
    *why = "cannot open: " + (fault.empty() ? ErrnoText() : fault);
    return false;
  }
  return OpenExisting(place, why) && Append(line, why);
}

// The file is locked while a record goes in, so that the runs that share it
// (one per unit) take turns, and a record that does not go in whole (a full
// disk) can be cut back to where its line began without touching another's.
bool RunReportFile::Append(const UnitRecord& record, std::string* why) {
  if (m_fd < 0 && !m_path.empty()) return AppendFirst(ReportLine(record), why);
  return Append(ReportLine(record), why);
}

bool RunReportFile::Append(std::string line, std::string* why) {
  while (::flock(m_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *why = "cannot lock: " + ErrnoText();
      return false;
    }
  }
  struct stat file {};
  const off_t start = ::fstat(m_fd, &file) == 0 ? file.st_size : -1;
  // A file left without its last newline (a crash, another writer) gets one
  // first, so that the record is a line of its own.
  char last = '\n';
  if (start > 0 && ::pread(m_fd, &last, 1, start - 1) == 1 && last != '\n') line.insert(0, "\n");
  const char* data = line.data();
  std::size_t left = line.size();
  bool whole = true;
  while (left > 0) {
    const ssize_t written = ::write(m_fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *why = "cannot write: " + ErrnoText();
      whole = false;
      break;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (whole && ::fsync(m_fd) != 0) {
    *why = "cannot sync: " + ErrnoText();
    whole = false;
  }
  if (!whole && start >= 0 && ::ftruncate(m_fd, start) == 0) ::fsync(m_fd);
  ::flock(m_fd, LOCK_UN);
  return whole;
}
