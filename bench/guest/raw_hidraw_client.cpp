// The peer of kelvox-flash in the guest benchmark: the same exchange with the
// unit through a hidraw node and nothing else. It opens the node, writes each
// request as 65-byte reports, polls for the answer and reads it; no worker,
// no retries, no drain, no time-outs beyond giving up. The same write packets
// (eleven records each, in file order) and the same CRC request as the link's.
//
// Usage: kelvox-raw-hidraw NODE FIRMWARE
// Prints the lines the benchmark times ("Write Flash...", "Programming
// completed") and "write packets: N"; status 0 when the unit's CRC equals the
// file's.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/hex_file.h"
#include "link/link_sizes.h"
#include "protocol/bootloader_commands.h"
#include "protocol/crc16.h"
#include "protocol/frame_encoding.h"

namespace {

constexpr int REPORT_DATA = 64;
constexpr int ANSWER_WAIT_MS = 2000;

// The answer's packet (command, payload, CRC) once a whole frame came.
struct Answer {
  std::array<std::uint8_t, RX_BUFFER_SIZE> packet{};
  std::size_t length = 0;
};

class RawUnit {
 public:
  explicit RawUnit(int fd) : m_fd(fd) {}

  // Writes the packet's frame and reads reports until a frame with a sound
  // CRC comes whose command byte is the request's; false when none does.
  bool Exchange(const std::uint8_t* packet, std::uint32_t length, Answer& answer) {
    std::uint8_t withCrc[TX_PACKET_SIZE + 2];
    std::copy_n(packet, length, withCrc);
    length = AppendPacketCrc(withCrc, length);
    std::uint8_t frame[2 * (TX_PACKET_SIZE + 2) + 2];
    std::uint16_t fill = 0;
    EncodeFrame(withCrc, length, frame, fill);
    std::array<std::uint8_t, REPORT_DATA + 1> report{};
    for (int offset = 0; offset < fill; offset += REPORT_DATA) {
      report.fill(0xFF);
      report[0] = 0;
      std::copy_n(frame + offset, std::min(REPORT_DATA, fill - offset), report.data() + 1);
      if (::write(m_fd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) return false;
    }
    for (;;) {
      pollfd ready{m_fd, POLLIN, 0};
      if (::poll(&ready, 1, ANSWER_WAIT_MS) != 1) return false;
      std::uint8_t in[REPORT_DATA];
      if (::read(m_fd, in, sizeof in) != REPORT_DATA) return false;
      for (const std::uint8_t b : in) {
        if (Decode(b, answer) && answer.packet[0] == packet[0]) return true;
      }
    }
  }

 private:
  // True when b ends a frame whose CRC holds.
  bool Decode(std::uint8_t b, Answer& answer) {
    if (m_escaped || !NeedsEscape(b)) {
      m_escaped = false;
      if (answer.length < answer.packet.size()) answer.packet[answer.length++] = b;
      return false;
    }
    if (b == FRAME_SOH) {
      answer.length = 0;
    } else if (b == FRAME_DLE) {
      m_escaped = true;
    } else if (answer.length >= 3) {
      const auto carried = static_cast<std::uint16_t>(answer.packet[answer.length - 2] |
                                                      (answer.packet[answer.length - 1] << 8));
      if (Crc16(answer.packet.data(), static_cast<std::uint32_t>(answer.length - 2)) == carried) return true;
      answer.length = 0;
    }
    return false;
  }

  const int m_fd;
  bool m_escaped = false;
};

std::uint32_t AppendLe(std::uint8_t* packet, std::uint32_t n, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) packet[n++] = static_cast<std::uint8_t>(value >> (8 * i));
  return n;
}

int Fail(const char* what) {
  std::fprintf(stderr, "kelvox-raw-hidraw: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: kelvox-raw-hidraw NODE FIRMWARE");
  CHexFile file;
  std::string reason;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  if (!file.LoadPath(argv[2]) || !file.Validate(&reason) || !file.GetValidatedRange(start, length, crc) ||
      !file.Rewind()) {
    return Fail("the firmware file does not load");
  }
  const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail("the node does not open");
  RawUnit unit(fd);
  Answer answer;

  const std::uint8_t version[] = {BOOTCMD_VERSION};
  const std::uint8_t erase[] = {BOOTCMD_ERASE};
  if (!unit.Exchange(version, 1, answer) || !unit.Exchange(erase, 1, answer)) return Fail("no answer");

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("Write Flash...\n");
  int packets = 0;
  std::uint8_t packet[TX_PACKET_SIZE];
  for (;;) {
    packet[0] = BOOTCMD_WRITE;
    std::uint32_t n = 1;
    for (int i = 0; i < WRITE_RECORDS_PER_PACKET && n + WRITE_RECORD_MAX_BYTES + 2 <= TX_PACKET_SIZE; ++i) {
      n += file.ReadRecord(packet + n, WRITE_RECORD_LINE_LIMIT);
    }
    if (n == 1) break;
    if (!unit.Exchange(packet, n, answer)) return Fail("no answer to a write packet");
    ++packets;
  }
  std::printf("Programming completed\n");

  std::uint8_t check[11] = {BOOTCMD_CRC};
  std::uint32_t n = AppendLe(check, 1, start, 4);
  n = AppendLe(check, n, length, 4);
  AppendLe(check, n, crc, 2);
  if (!unit.Exchange(check, sizeof check, answer) || answer.length < 5)
    return Fail("no answer to the CRC request");
  const auto unitCrc = static_cast<std::uint16_t>(answer.packet[1] | (answer.packet[2] << 8));
  std::printf("write packets: %d\n", packets);
  ::close(fd);
  if (unitCrc != crc) return Fail("the unit's CRC differs from the file's");
  std::printf("Update Success\n");
  return 0;
}
