// The end-to-end update through kelvox-flash on the virtual unit with its USB
// full-speed timing model, against the protocol's lower bound computed from
// the same model and the same file; and the tool's peak resident memory for
// a firmware that fills the whole image area.
//
// Usage: kelvox-update-bench [RUNS]   (RUNS: timed updates, default 3)
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "emulator/usb_timing.h"
#include "firmware/hex_file.h"
#include "link/bootloader_commands.h"
#include "link/frame_encoding.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

constexpr std::uint32_t REPORT_DATA = 64;
constexpr const char* VERDICT = "info: Update Success";

struct Child {
  int status = -1;
  rusage usage{};
  // When the first line and the verdict line reached us; zero when absent.
  Clock::time_point firstLine{};
  Clock::time_point verdictLine{};
};

// Runs a program with its output read line by line as it comes.
Child Run(const std::vector<std::string>& command) {
  Child child;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return child;
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const Clock::time_point now = Clock::now();
    if (child.firstLine == Clock::time_point{}) child.firstLine = now;
    pending.append(buffer, static_cast<std::size_t>(got));
    if (pending.find(VERDICT) != std::string::npos && child.verdictLine == Clock::time_point{}) {
      child.verdictLine = now;
    }
    // Only the tail can hold the start of a verdict line still to come.
    if (pending.size() > 4096) pending.erase(0, pending.size() - 64);
  }
  ::close(pipeFds[0]);
  int status = 0;
  if (pid > 0 && ::wait4(pid, &status, 0, &child.usage) == pid && WIFEXITED(status)) {
    child.status = WEXITSTATUS(status);
  }
  return child;
}

bool Generate(const fs::path& out, const std::vector<std::string>& options) {
  std::vector<std::string> command = {KELVOX_HEXGEN_EXE};
  command.insert(command.end(), options.begin(), options.end());
  command.insert(command.end(), {"--out", out.string()});
  return Run(command).status == 0;
}

std::uint32_t Reports(std::uint32_t frameLength) {
  return (frameLength + REPORT_DATA - 1) / REPORT_DATA;
}

std::uint32_t FrameReports(const std::uint8_t* packet, std::uint32_t length) {
  std::uint8_t withCrc[TX_PACKET_SIZE + 2];
  std::copy(packet, packet + length, withCrc);
  length = AppendPacketCrc(withCrc, length);
  return Reports(EncodedFrameLength(withCrc, length));
}

struct Bound {
  Micros total{0};
  int writePackets = 0;
  std::uint32_t outReports = 0;
};

// The least time the update can take on the timing model: every request's
// output reports and its answer report one 1 ms frame each, in turn, and the
// unit's erase and programming times. Write packets are packed as the link
// packs them: eleven records read in file order, raw.
bool LowerBound(const fs::path& firmware, Bound& bound) {
  CHexFile file;
  if (!file.LoadPath(firmware.c_str())) return false;
  const std::uint8_t version[] = {BOOTCMD_VERSION};
  const std::uint8_t erase[] = {BOOTCMD_ERASE};
  const std::uint8_t crc[11] = {BOOTCMD_CRC, 0x00, 0x00, 0x00, 0x9D};  // no byte of it needs escaping
  std::uint32_t requests = 3;
  bound.outReports = FrameReports(version, 1) + FrameReports(erase, 1) + FrameReports(crc, sizeof crc);

  std::uint8_t packet[TX_PACKET_SIZE];
  for (;;) {
    packet[0] = BOOTCMD_WRITE;
    std::uint32_t n = 1;
    const std::uint16_t first = file.ReadRecord(packet + n, WRITE_RECORD_LINE_LIMIT);
    if (first == 0) break;
    n += first;
    for (int i = 1; i < WRITE_RECORDS_PER_PACKET; ++i) {
      n += file.ReadRecord(packet + n, WRITE_RECORD_LINE_LIMIT);
      if (n + 2 > TX_PACKET_SIZE) {
        std::fprintf(stderr, "records too long for an eleven-record packet\n");
        return false;
      }
    }
    bound.outReports += FrameReports(packet, n);
    ++bound.writePackets;
    ++requests;
  }
  bound.total = USB_REPORT_FRAME_TIME * (bound.outReports + requests) + UNIT_ERASE_TIME +
                UNIT_PROGRAM_TIME_PER_PACKET * bound.writePackets;
  return true;
}

double Seconds(Micros time) {
  return std::chrono::duration<double>(time).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char pattern[] = "/tmp/kelvox-update-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path small = dir / "firmware-512k.hex";
  const fs::path whole = dir / "firmware-5m.hex";
  // The generator runs as a child process, so this process stays small and
  // the children's peak memory is theirs alone.
  if (!Generate(small, {"--size", "512K", "--record", "mixed", "--seed", "512"}) ||
      !Generate(whole, {"--size", "5M", "--record", "32", "--no-gaps", "--no-overlap", "--seed", "5"})) {
    std::fprintf(stderr, "kelvox-hexgen failed\n");
    return 1;
  }

  Bound bound;
  if (!LowerBound(small, bound)) return 1;
  std::printf("firmware: 512 KiB, %s, %d write packets, %u output reports\n", small.filename().c_str(),
              bound.writePackets, bound.outReports);
  std::printf("lower bound:  %.3f s\n", Seconds(bound.total));

  std::vector<Micros> times;
  for (int run = 0; run < runs; ++run) {
    const Child child =
        Run({KELVOX_FLASH_EXE, "--virtual-unit", "--usb-timing", "--firmware", small.string()});
    if (child.status != 0 || child.verdictLine == Clock::time_point{}) {
      std::fprintf(stderr, "update failed (status %d)\n", child.status);
      return 1;
    }
    times.push_back(std::chrono::duration_cast<Micros>(child.verdictLine - child.firstLine));
    std::printf("measured %d:   %.3f s (first log line to \"Update Success\")\n", run + 1,
                Seconds(times.back()));
  }
  std::sort(times.begin(), times.end());
  const Micros median = times[times.size() / 2];
  std::printf("median:       %.3f s\nratio:        %.3f (goal <= 1.10)\n", Seconds(median),
              Seconds(median) / Seconds(bound.total));

  const Child big = Run({KELVOX_FLASH_EXE, "--virtual-unit", "--firmware", whole.string()});
  if (big.status != 0) {
    std::fprintf(stderr, "5 MiB update failed (status %d)\n", big.status);
    return 1;
  }
  std::printf("peak resident memory, 5 MiB firmware: %.1f MiB (goal <= 16 MiB)\n",
              static_cast<double>(big.usage.ru_maxrss) / 1024.0);
  fs::remove_all(dir);
  return 0;
}
