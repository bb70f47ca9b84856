// kelvox-flash --all over 8 virtual units with USB full-speed timing against
// one unit flashed alone, the same 512 KiB firmware, as whole processes in
// one run; the CPU time of each (user and system, of the process and all its
// children), per unit; and the peak resident memory of one unit's child
// process (run alone with the arguments --all gives it) and of the whole
// --all run.
//
// Usage: kelvox-all-bench [UNITS]   (UNITS: units for --all, default 8)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/quiet_run.h"

namespace {

namespace fs = std::filesystem;

struct Ended {
  int status = -1;
  double seconds = 0;
  double cpuSeconds = 0;  // of the process and its waited-for children
  long peakKiB = 0;       // the largest of the process and its waited-for children
};

// Runs command to its end with its output thrown away.
Ended Run(const std::vector<std::string>& command) {
  Ended ended;
  const QuietRun run = RunQuietly(command);
  ended.seconds = run.seconds;
  ended.status = run.status;
  ended.peakKiB = run.usage.ru_maxrss;
  const rusage& usage = run.usage;
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  ended.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return ended;
}

}  // namespace

int main(int argc, char** argv) {
  const int units = argc > 1 ? std::atoi(argv[1]) : 8;
  if (units < 1 || units > 32) {
    std::fprintf(stderr, "usage: kelvox-all-bench [UNITS]   (1 to 32)\n");
    return 64;
  }
  char pattern[] = "/tmp/kelvox-all-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  // Each run keeps its history there, as a bench does, never in the user's own.
  ::setenv("XDG_STATE_HOME", pattern, 1);
  const fs::path dir = pattern;
  const std::string firmware = (dir / "firmware.hex").string();
  if (Run({KELVOX_HEXGEN_EXE, "--size", "512K", "--seed", "8", "--out", firmware}).status != 0) {
    std::fprintf(stderr, "kelvox-hexgen failed\n");
    return 1;
  }
  const std::string count = std::to_string(units);
  const Ended alone = Run({KELVOX_FLASH_EXE, "--virtual-units", "1", "--usb-timing", "--firmware", firmware});
  const Ended all =
      Run({KELVOX_FLASH_EXE, "--virtual-units", count, "--usb-timing", "--all", "--firmware", firmware});
  // One child as --all starts it: the last unit of the same bench.
  const Ended child = Run({KELVOX_FLASH_EXE, "--firmware", firmware, "--device",
                           "virtual:kelvox-unit-" + count, "--virtual-units", count, "--usb-timing"});
  fs::remove_all(dir);
  if (alone.status != 0 || all.status != 0 || child.status != 0) {
    std::fprintf(stderr, "a run failed: alone %d, --all %d, child %d\n", alone.status, all.status,
                 child.status);
    return 1;
  }
  const double ratio = all.seconds / alone.seconds;
  std::printf("512 KiB firmware, USB full-speed timing\n");
  std::printf("  one unit alone:          %7.2f s   peak %6ld KiB\n", alone.seconds, alone.peakKiB);
  std::printf("  --all over %2d units:     %7.2f s   peak %6ld KiB (the largest process)\n", units,
              all.seconds, all.peakKiB);
  std::printf("  one unit's child alone:  %7.2f s   peak %6ld KiB\n", child.seconds, child.peakKiB);
  std::printf("  ratio --all / alone:     %7.3f    (goal <= 1.10)\n", ratio);
  std::printf("  CPU per unit:            %7.3f s alone, %.3f s in --all (%.3f s over %d units)\n",
              alone.cpuSeconds, all.cpuSeconds / units, all.cpuSeconds, units);
  return 0;
}
