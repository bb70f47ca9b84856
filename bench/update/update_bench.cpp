// Whole-process updates through kelvox-flash on the virtual unit with its USB
// full-speed timing model, at 512 KiB and 64 KiB of firmware, against two
// lower bounds computed from the same model and the same file: the bus alone,
// and the bus with the unit's modelled erase and programming times. What the
// update takes beyond the second is the tool's own overhead. Each size runs on
// free cores and with the whole process pinned to one core, where every
// wake-up of the tool's threads waits for the core. Also the tool's peak
// resident memory: a 64 KiB update, a firmware that fills the whole image
// area, and --version alone.
//
// Usage: kelvox-update-bench [RUNS]   (RUNS: timed updates per size, default 3)
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

#include "bench/support/timed_run.h"
#include "emulator/usb_timing.h"
#include "firmware/hex_file.h"
#include "link/link_sizes.h"
#include "protocol/bootloader_commands.h"
#include "protocol/frame_encoding.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

constexpr std::uint32_t REPORT_DATA = 64;
// CRC requests of a verification whose answers agree at once.
constexpr int VERIFY_REQUESTS = 2;
bool Generate(const fs::path& out, const std::vector<std::string>& options) {
  std::vector<std::string> command = {KELVOX_HEXGEN_EXE};
  command.insert(command.end(), options.begin(), options.end());
  command.insert(command.end(), {"--out", out.string()});
  return RunTimed(command).status == 0;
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

// The least time of one step: its frames on the bus, and the unit's own time.
struct StepBound {
  Micros bus{0};
  Micros unit{0};
  Micros BusAndUnit() const { return bus + unit; }
  StepBound& operator+=(const StepBound& other) {
    bus += other.bus;
    unit += other.unit;
    return *this;
  }
};

// One request: its output reports and its answer report, a frame each.
StepBound Request(std::uint32_t outReports, Micros unitTime) {
  return {USB_REPORT_FRAME_TIME * (outReports + 1), unitTime};
}

struct Bound {
  StepBound version;
  StepBound erase;
  StepBound write;
  StepBound verify;
  StepBound whole;
  int writePackets = 0;
  std::uint32_t outReports = 0;
};

// The least time the update can take on the timing model the virtual unit
// runs (emulator/usb_timing.h): every request's output reports and its answer
// report one 1 ms frame each, in turn, plus the unit's erase and programming
// times. Write packets are packed from the file the tool is given, as the
// link packs them: eleven records read in file order, raw.
bool LowerBound(const fs::path& firmware, Bound& bound) {
  CHexFile file;
  if (!file.LoadPath(firmware.c_str()) || !file.Rewind()) return false;
  const std::uint8_t version[] = {BOOTCMD_VERSION};
  const std::uint8_t erase[] = {BOOTCMD_ERASE};
  // Any range and CRC: thirteen bytes frame into one report, escaped or not.
  const std::uint8_t crc[11] = {BOOTCMD_CRC};
  bound.version = Request(FrameReports(version, 1), Micros{0});
  bound.erase = Request(FrameReports(erase, 1), UNIT_ERASE_TIME);
  // The verdict takes two agreeing answers to two CRC requests.
  for (int i = 0; i < VERIFY_REQUESTS; ++i) bound.verify += Request(FrameReports(crc, sizeof crc), Micros{0});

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
    bound.write += Request(reports, UNIT_PROGRAM_TIME_PER_PACKET);
    ++bound.writePackets;
  }
  for (const StepBound* step : {&bound.version, &bound.erase, &bound.write, &bound.verify}) {
    bound.whole += *step;
  }
  return true;
}

double Seconds(Micros time) {
  return std::chrono::duration<double>(time).count();
}

// Each step from the event that starts it to the one that ends it, as the
// tool tells a parent (--events-fd); "update" from the load to the verdict
// box; "process" from the start of kelvox-flash to its exit, which is what
// the user waits.
struct EventMark {
  const char* kind;   // nullptr: the process's start or end
  const char* phase;  // of a "phase" event
};

struct Step {
  const char* name;
  EventMark from;
  EventMark to;
  StepBound bound;
};

constexpr std::size_t STEPS = 6;

std::array<Step, STEPS> StepsOf(const Bound& bound) {
  return {{
      {"version", {"phase", "connecting"}, {"bootloader", ""}, bound.version},
      {"erase", {"phase", "erasing"}, {"phase", "writing"}, bound.erase},
      {"write", {"phase", "writing"}, {"phase", "written"}, bound.write},
      {"verify", {"phase", "verifying"}, {"box", ""}, bound.verify},
      {"update", {"phase", "loading"}, {"box", ""}, bound.whole},
      {"process", {nullptr, nullptr}, {nullptr, nullptr}, bound.whole},
  }};
}

using Measured = std::array<Micros, STEPS>;

std::optional<Measured> Measure(const std::array<Step, STEPS>& steps, const TimedRun& child) {
  if (child.status != 0) return std::nullopt;
  Measured measured{};
  for (std::size_t i = 0; i < STEPS; ++i) {
    const auto from = steps[i].from.kind != nullptr ? child.EventAt(steps[i].from.kind, steps[i].from.phase)
                                                    : std::optional(child.started);
    const auto to = steps[i].to.kind != nullptr ? child.EventAt(steps[i].to.kind, steps[i].to.phase)
                                                : std::optional(child.ended);
    if (!from || !to) return std::nullopt;
    measured[i] = std::chrono::duration_cast<Micros>(*to - *from);
  }
  return measured;
}

struct Firmware {
  const char* label;
  const char* fileName;
  std::vector<std::string> hexgenOptions;
  double goal;  // of the whole process against the bus and unit bound
};

struct Outcome {
  Micros process{0};
  Bound bound;
};

// The updates of one firmware, on free cores or pinned to one, with the run
// of median process time shown step by step.
std::optional<Outcome> BenchFirmware(const Firmware& firmware, const fs::path& dir, int runs, int pinnedCpu) {
  const fs::path path = dir / firmware.fileName;
  Outcome outcome;
  if (!Generate(path, firmware.hexgenOptions) || !LowerBound(path, outcome.bound)) {
    std::fprintf(stderr, "%s: kelvox-hexgen or the bound failed\n", firmware.label);
    return std::nullopt;
  }
  const Bound& bound = outcome.bound;
  const std::array<Step, STEPS> steps = StepsOf(bound);
  std::vector<Measured> measuredRuns;
  for (int run = 0; run < runs; ++run) {
    // The unit as a line's child sees it, so that the run tells its phases.
    const TimedRun child =
        RunTimed({KELVOX_FLASH_EXE, "--virtual-units", "1", "--device", "virtual:kelvox-unit-1",
                  "--events-fd", "3", "--usb-timing", "--firmware", path.string()},
                 pinnedCpu);
    const std::optional<Measured> measured = Measure(steps, child);
    if (!measured) {
      std::fprintf(stderr, "%s: update failed (status %d)\n", firmware.label, child.status);
      return std::nullopt;
    }
    measuredRuns.push_back(*measured);
  }
  std::sort(measuredRuns.begin(), measuredRuns.end(),
            [](const Measured& a, const Measured& b) { return a[STEPS - 1] < b[STEPS - 1]; });
  const Measured& median = measuredRuns[measuredRuns.size() / 2];

  std::printf("\nfirmware %s: %s, %d write packets, %u output reports (median of %d runs, %s)\n",
              firmware.label, firmware.fileName, bound.writePackets, bound.outReports, runs,
              pinnedCpu < 0 ? "free cores" : "pinned to one core");
  std::printf("%-8s %9s %14s %13s %8s %13s\n", "step", "bus [s]", "bus+unit [s]", "measured [s]", "/ bus",
              "/ bus+unit");
  for (std::size_t i = 0; i < STEPS; ++i) {
    const double measured = Seconds(median[i]);
    std::printf("%-8s %9.3f %14.3f %13.3f %8.3f %13.3f\n", steps[i].name, Seconds(steps[i].bound.bus),
                Seconds(steps[i].bound.BusAndUnit()), measured, measured / Seconds(steps[i].bound.bus),
                measured / Seconds(steps[i].bound.BusAndUnit()));
  }
  std::printf("write: %.3f ms above the bound per packet\n",
              (Seconds(median[2]) - Seconds(bound.write.BusAndUnit())) * 1000.0 / bound.writePackets);
  // The cost of not letting one answer decide: the verification's second
  // request, half of the measured step, against the whole update.
  std::printf("verify: %d CRC requests in %.3f ms; the second costs %.2f %% of the update\n", VERIFY_REQUESTS,
              Seconds(median[3]) * 1000.0,
              100.0 * Seconds(median[3]) / VERIFY_REQUESTS / Seconds(median[STEPS - 2]));
  std::printf("tool's own time: %.3f s beyond the bus+unit bound, %.3f s of it outside the update's events\n",
              Seconds(median[STEPS - 1] - bound.whole.BusAndUnit()),
              Seconds(median[STEPS - 1] - median[STEPS - 2]));
  outcome.process = median[STEPS - 1];
  return outcome;
}

// Peak resident memory of one untimed run, in MiB; negative when it failed.
double PeakMiB(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {KELVOX_FLASH_EXE};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const TimedRun child = RunTimed(command);
  return child.status == 0 ? static_cast<double>(child.usage.ru_maxrss) / 1024.0 : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // The core this process runs on now: one it may use.
  const int core = std::max(::sched_getcpu(), 0);
  char pattern[] = "/tmp/kelvox-update-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  // The generator runs as a child process, so this process stays small and
  // the children's peak memory is theirs alone.
  const Firmware firmwares[] = {
      {"512 KiB", "firmware-512k.hex", {"--size", "512K", "--record", "mixed", "--seed", "512"}, 1.02},
      {"64 KiB", "firmware-64k.hex", {"--size", "64K", "--record", "mixed", "--seed", "64"}, 1.02},
  };
  struct Ran {
    const Firmware* firmware;
    bool pinned;
    Outcome outcome;
  };
  std::vector<Ran> ran;
  for (const Firmware& firmware : firmwares) {
    for (const bool pinned : {false, true}) {
      const std::optional<Outcome> outcome = BenchFirmware(firmware, dir, runs, pinned ? core : -1);
      if (!outcome) return 1;
      ran.push_back({&firmware, pinned, *outcome});
    }
  }

  std::printf("\nwhole-process update (median of %d runs)\n", runs);
  std::printf("%-8s %-6s %13s %9s %14s %8s %13s %10s\n", "firmware", "cores", "measured [s]", "bus [s]",
              "bus+unit [s]", "/ bus", "/ bus+unit", "goal");
  for (const Ran& r : ran) {
    const double measured = Seconds(r.outcome.process);
    const StepBound& whole = r.outcome.bound.whole;
    std::printf("%-8s %-6s %13.3f %9.3f %14.3f %8.3f %13.3f    <= %.2f\n", r.firmware->label,
                r.pinned ? "one" : "free", measured, Seconds(whole.bus), Seconds(whole.BusAndUnit()),
                measured / Seconds(whole.bus), measured / Seconds(whole.BusAndUnit()), r.firmware->goal);
  }

  const fs::path whole = dir / "firmware-5m.hex";
  if (!Generate(whole, {"--size", "5M", "--record", "32", "--no-gaps", "--no-overlap", "--seed", "5"})) {
    std::fprintf(stderr, "kelvox-hexgen failed\n");
    return 1;
  }
  // Goals: the 5 MiB image and the unit's 5 MiB flash plus 4 MiB; a small
  // firmware pays for little more than the process itself.
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    double goal;
  } peaks[] = {
      {"--version", {"--version"}, 0},
      {"64 KiB update", {"--virtual-unit", "--firmware", (dir / firmwares[1].fileName).string()}, 7},
      {"5 MiB update", {"--virtual-unit", "--firmware", whole.string()}, 14},
  };
  std::printf("\npeak resident memory\n");
  for (const auto& peak : peaks) {
    const double mib = PeakMiB(peak.arguments);
    if (mib < 0) {
      std::fprintf(stderr, "%s failed\n", peak.what);
      return 1;
    }
    if (peak.goal > 0) {
      std::printf("  %-14s %6.1f MiB (goal <= %.0f MiB)\n", peak.what, mib, peak.goal);
    } else {
      std::printf("  %-14s %6.1f MiB\n", peak.what, mib);
    }
  }
  fs::remove_all(dir);
  return 0;
}
