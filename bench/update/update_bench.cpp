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
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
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

struct TimedLine {
  std::string text;
  Clock::time_point at;  // when it reached us
};

struct Child {
  int status = -1;
  rusage usage{};
  std::vector<TimedLine> lines;

  // When the line with this text arrived; nullopt when it did not.
  std::optional<Clock::time_point> At(std::string_view text) const {
    for (const TimedLine& line : lines) {
      if (line.text == text) return line.at;
    }
    return std::nullopt;
  }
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
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      child.lines.push_back({pending.substr(0, end), now});
      pending.erase(0, end + 1);
    }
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

// The least time of each step, and of the whole update.
struct Bound {
  Micros version{0};
  Micros erase{0};
  Micros write{0};
  Micros verify{0};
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
  if (!file.LoadPath(firmware.c_str()) || !file.Rewind()) return false;
  const std::uint8_t version[] = {BOOTCMD_VERSION};
  const std::uint8_t erase[] = {BOOTCMD_ERASE};
  // Any range and CRC: thirteen bytes frame into one report, escaped or not.
  const std::uint8_t crc[11] = {BOOTCMD_CRC};
  const Micros frame = USB_REPORT_FRAME_TIME;
  // Each request: its output reports, the unit's time, one answer report.
  bound.version = frame * (FrameReports(version, 1) + 1);
  bound.erase = frame * (FrameReports(erase, 1) + 1) + UNIT_ERASE_TIME;
  bound.verify = frame * (FrameReports(crc, sizeof crc) + 1);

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
    const std::uint32_t reports = FrameReports(packet, n);
    bound.outReports += reports;
    bound.write += frame * (reports + 1) + UNIT_PROGRAM_TIME_PER_PACKET;
    ++bound.writePackets;
  }
  bound.total = bound.version + bound.erase + bound.write + bound.verify;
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

  // Each step from the log line that starts it to the one that ends it, as
  // the window logs them; the whole from the first line to the verdict.
  struct Step {
    const char* name;
    const char* from;
    const char* to;
    Micros bound;
  };
  const Step steps[] = {
      {"version", "Connecting Device...", "Device connected successfully", bound.version},
      {"erase", "Erace Flash...", "Flash erased successfully", bound.erase},
      {"write", "Write Flash...", "Programming completed", bound.write},
      {"verify", "Verify Flash...", "Verification successfull", bound.verify},
      {"update", "Loading Hex file...", VERDICT, bound.total},
  };
  constexpr std::size_t STEPS = std::size(steps);
  std::vector<std::array<Micros, STEPS>> runsMeasured;
  for (int run = 0; run < runs; ++run) {
    const Child child =
        Run({KELVOX_FLASH_EXE, "--virtual-unit", "--usb-timing", "--firmware", small.string()});
    std::array<Micros, STEPS> measured{};
    for (std::size_t i = 0; i < STEPS; ++i) {
      const auto from = child.At(steps[i].from);
      const auto to = child.At(steps[i].to);
      if (child.status != 0 || !from || !to) {
        std::fprintf(stderr, "update failed (status %d)\n", child.status);
        return 1;
      }
      measured[i] = std::chrono::duration_cast<Micros>(*to - *from);
    }
    runsMeasured.push_back(measured);
  }
  // The run with the median update time stands for all.
  std::sort(runsMeasured.begin(), runsMeasured.end(),
            [](const auto& a, const auto& b) { return a[STEPS - 1] < b[STEPS - 1]; });
  const std::array<Micros, STEPS>& median = runsMeasured[runsMeasured.size() / 2];
  std::printf("%-8s %12s %12s %8s   (median of %d runs)\n", "step", "bound [s]", "measured [s]", "ratio",
              runs);
  for (std::size_t i = 0; i < STEPS; ++i) {
    std::printf("%-8s %12.3f %12.3f %8.3f\n", steps[i].name, Seconds(steps[i].bound), Seconds(median[i]),
                Seconds(median[i]) / Seconds(steps[i].bound));
  }
  std::printf("write: %.3f ms above the bound per packet\n",
              (Seconds(median[2]) - Seconds(bound.write)) * 1000.0 / bound.writePackets);
  std::printf("ratio: %.3f (goal <= 1.10)\n", Seconds(median[STEPS - 1]) / Seconds(bound.total));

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
