/*
 * Passes each call on to the inner platform and then writes a trace line of what went through.
 * Reports are fed byte by byte into two decoders, one for requests and one for answers, and a line
 * is written when a packet is complete. WriteReport and Answers share m_lastRequest: it tells a
 * repeated request from a new one, and an answer to it clears it.
 */
#include "tools/flash/run/link_trace.h"

#include <cstdio>

#include "protocol/bootloader_commands.h"

namespace {

// The decoder's length counts the CRC, which is taken off before a packet is compared or printed.
constexpr std::size_t CRC_BYTES = 2;
constexpr std::size_t REPORT_DATA = 64;

}  // namespace

std::string CommandName(std::uint8_t command) {
  switch (command) {
    case BOOTCMD_VERSION:
      return "VERSION";
    case BOOTCMD_ERASE:
      return "ERASE";
    case BOOTCMD_WRITE:
      return "WRITE";
    case BOOTCMD_CRC:
      return "CRC";
    default: {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", command);
      return code;
    }
  }
}

LinkTrace::LinkTrace(IHidPlatform& inner, std::vector<Sink> sinks, Clock::time_point start)
    : PlatformFront(inner), m_sinks(std::move(sinks)), m_start(start) {}

HidHandle LinkTrace::Open(const std::string& path, std::string* whyFailed) {
  // The inner call runs before the lock is taken, here and in the other methods, so a read waiting
  // out its timeout does not hold up another thread's trace.
  const HidHandle handle = PlatformFront::Open(path, whyFailed);
  const std::lock_guard lock(m_mutex);
  Emit(handle == HID_NO_HANDLE ? "cannot open " + path : "open " + path);
  return handle;
}

bool LinkTrace::WriteReport(HidHandle handle, const std::uint8_t* report65) {
  const bool written = PlatformFront::WriteReport(handle, report65);
  const std::lock_guard lock(m_mutex);
  // The data are bytes 1 to 64 of the 65; byte 0 stands ahead of them and is no part of a packet.
  // A packet may end in a later report than it began in, so the decoder keeps its state between
  // calls.
  for (std::size_t i = 1; i <= REPORT_DATA; ++i) {
    if (!m_requests.Take(report65[i])) continue;
    const std::uint8_t* packet = m_requests.Packet();
    const std::size_t length = m_requests.Length() - CRC_BYTES;
    // The link sends a request again, unchanged, when no answer came.
    const bool again =
        m_lastRequest.size() == length && std::equal(packet, packet + length, m_lastRequest.begin());
    // The same request sent three times without an answer shows retry 0, 1 and 2; a different one
    // starts at 0 again.
    m_retry = again ? m_retry + 1 : 0;
    m_lastRequest.assign(packet, packet + length);
    Emit("request " + CommandName(packet[0]) + " length " + std::to_string(length) + " retry " +
             std::to_string(m_retry) + (written ? "" : " (not written)"),
         packet, length);
  }
  return written;
}

int LinkTrace::ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  const int got = PlatformFront::ReadReport(handle, data64, timeoutMs);
  // Only a full report is decoded; any other result, such as a timeout, leaves the decoder as it
  // was.
  if (got == static_cast<int>(REPORT_DATA)) Answers(data64, false);
  return got;
}

int LinkTrace::DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  const int got = PlatformFront::DrainReport(handle, data64, timeoutMs);
  if (got == static_cast<int>(REPORT_DATA)) Answers(data64, true);
  return got;
}

void LinkTrace::Close(HidHandle handle) {
  PlatformFront::Close(handle);
  const std::lock_guard lock(m_mutex);
  Emit("close");
}

void LinkTrace::Answers(const std::uint8_t* data64, bool stale) {
  const std::lock_guard lock(m_mutex);
  for (std::size_t i = 0; i < REPORT_DATA; ++i) {
    if (!m_answers.Take(data64[i])) continue;
    const std::uint8_t* packet = m_answers.Packet();
    const std::size_t length = m_answers.Length() - CRC_BYTES;
    // The same request after its answer is asked anew, not tried again.
    if (!stale && !m_lastRequest.empty() && m_lastRequest.front() == packet[0]) m_lastRequest.clear();
    // Taken in before a request went out: the link never acts on it.
    Emit(std::string(stale ? "stale answer " : "answer ") + CommandName(packet[0]) + " length " +
             std::to_string(length),
         packet, length);
  }
}

// The caller must hold m_mutex, which keeps lines whole and in order across threads. This must not
// lock it again, as std::mutex is not recursive. Both forms of the line are built once, and each
// sink gets the one it asked for.
void LinkTrace::Emit(std::string_view head, const std::uint8_t* packet, std::size_t length) {
  char time[32];
  std::snprintf(time, sizeof time, "trace %.6f ",
                std::chrono::duration<double>(Clock::now() - m_start).count());
  std::string line = time;
  line.append(head);
  std::string withBytes = line;
  if (length > 0) withBytes += " bytes";
  for (std::size_t i = 0; i < length; ++i) {
    // Holds a space, two hex digits and the terminator.
    char pair[4];
    std::snprintf(pair, sizeof pair, " %02x", packet[i]);
    withBytes += pair;
  }
  line += '\n';
  withBytes += '\n';
  for (const Sink& sink : m_sinks) sink.write(sink.bytes ? withBytes : line);
}

void LinkTrace::Emit(const std::string& line) {
  Emit(line, nullptr, 0);
}
