/*
 * Writes a verdict to the system journal as a list of NAME=value fields. SendToJournal first looks
 * for journald's socket, then loads the send function, and only then has JournalFields build the
 * texts, which it passes on by pointer. A failure at any of these steps gives false, without a
 * reason.
 */
#include "history/history_journal.h"

#include <dlfcn.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>

namespace {

void Put(std::vector<std::string>& fields, const char* name, const std::string& value) {
  fields.push_back(std::string(name) + '=' + value);
}

void Put(std::vector<std::string>& fields, const char* name, const std::optional<std::string>& value) {
  if (value) Put(fields, name, *value);
}

// Pads with zeros to at least digits places: Hex(0x1A2B, 8) gives 0x00001A2B. Eight digits, the
// prefix and the terminator take 11 of the 16 bytes.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

std::vector<std::string> JournalFields(const UnitRecord& record, const std::string& host, int priority) {
  std::vector<std::string> fields;
  Put(fields, "MESSAGE",
      "unit " + record.serial.value_or("without serial") + " on " + record.port.value_or("no port") + ": " +
          record.verdict + " (" + std::to_string(record.status) + "), firmware " +
          record.firmwareSha256.value_or(record.firmware));
  // The std::string is needed: a const char* converts equally well to both Put overloads, and the
  // call would be ambiguous.
  Put(fields, "MESSAGE_ID", std::string(JOURNAL_MESSAGE_ID));
  Put(fields, "PRIORITY", std::to_string(priority));
  Put(fields, "KELVOX_TIME", record.time);
  Put(fields, "KELVOX_TOOL_VERSION", record.toolVersion);
  Put(fields, "KELVOX_PORT", record.port);
  Put(fields, "KELVOX_SERIAL", record.serial);
  Put(fields, "KELVOX_FIRMWARE", record.firmware);
  Put(fields, "KELVOX_FIRMWARE_SHA256", record.firmwareSha256);
  if (record.check) {
    Put(fields, "KELVOX_CHECK_START", Hex(record.check->start, 8));
    Put(fields, "KELVOX_CHECK_LENGTH", std::to_string(record.check->length));
    Put(fields, "KELVOX_CHECK_CRC", Hex(record.check->crc, 4));
  }
  Put(fields, "KELVOX_SIGNATURE", record.signature);
  Put(fields, "KELVOX_SIGNED_BY", record.signedBy);
  Put(fields, "KELVOX_SIGNED_RELEASE", record.signedRelease);
  Put(fields, "KELVOX_BOOTLOADER", record.bootloader);
  Put(fields, "KELVOX_VERDICT", record.verdict);
  Put(fields, "KELVOX_STATUS", std::to_string(record.status));
  char seconds[32];
  // Rounded to milliseconds, so 12.3456 is sent as 12.346; the row's digest takes the unrounded
  // number.
  std::snprintf(seconds, sizeof seconds, "%.3f", record.seconds);
  Put(fields, "KELVOX_DURATION_S", std::string(seconds));
  Put(fields, "KELVOX_HOST", host);
  return fields;
}

namespace {

// journald's socket: where it is not, no journal runs to take an entry.
constexpr const char* JOURNAL_SOCKET = "/run/systemd/journal/socket";

// libsystemd is loaded only when an entry is sent, at a verdict: linked,
// it and the five libraries it needs would be loaded by every run as it
// starts, and a bench starts many.
using SendVector = decltype(&sd_journal_sendv);
// Null when the library or the symbol is not there. The handle stays open, because the returned
// pointer is valid only while the library is loaded.
SendVector LoadSend() {
  void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  return library != nullptr ? reinterpret_cast<SendVector>(::dlsym(library, "sd_journal_sendv")) : nullptr;
}

}  // namespace

bool SendToJournal(const UnitRecord& record, const std::string& host, int priority) {
  if (::access(JOURNAL_SOCKET, W_OK) != 0) return false;
  // Loaded once per process, a failure included: later calls look for the socket again but do not
  // retry the library.
  static const SendVector send = LoadSend();
  if (send == nullptr) return false;
  std::vector<std::string> fields = JournalFields(record, host, priority);
  std::vector<iovec> parts;
  parts.reserve(fields.size());
  // Each part points into a string of fields, which must stay alive and unchanged until send
  // returns.
  for (std::string& field : fields) parts.push_back({field.data(), field.size()});
  return send(parts.data(), static_cast<int>(parts.size())) >= 0;
}
