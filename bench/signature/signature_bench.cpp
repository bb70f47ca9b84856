// What checking a release's signature costs a run: kelvox-flash --dry-run of
// a 5 MiB firmware file on the virtual unit, unsigned, and signed by the
// real minisign tool in its pre-hashed and legacy forms with the key trusted
// and a signature required, as whole processes taken in turn, each the
// median of its runs, on the instant virtual unit and with USB full-speed
// timing. The goal: the default (pre-hashed) form within 5 % of the unsigned
// dry run a real unit gives. BLAKE2b costs about as much as the whole load,
// so the load hashes on a thread beside its reading; the legacy form's
// Ed25519 needs the whole file after the reading, and costs that in full.
//
// Usage: kelvox-signature-bench [RUNS]   (RUNS of each, default 21)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/quiet_run.h"

namespace {

namespace fs = std::filesystem;

// Runs command to its end with its output thrown away: its status and
// wall-clock seconds; status -1 when it did not exit.
std::pair<int, double> Run(const std::vector<std::string>& command) {
  const QuietRun run = RunQuietly(command);
  return {run.status, run.seconds};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  if (runs < 1 || runs > 1000) {
    std::fprintf(stderr, "usage: kelvox-signature-bench [RUNS]   (1 to 1000)\n");
    return 64;
  }
  if (Run({"minisign", "-v"}).first != 0) {
    std::fprintf(stderr, "kelvox-signature-bench: minisign is not installed (apt-get install minisign)\n");
    return 69;
  }
  char pattern[] = "/tmp/kelvox-signature-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  // Each run keeps its history there, as a bench does, never in the user's own.
  ::setenv("XDG_STATE_HOME", pattern, 1);
  const fs::path dir = pattern;
  const std::string key = (dir / "release.pub").string();
  const std::string secret = (dir / "release.key").string();
  // About 2.58 file bytes a data byte: a 5 MiB file.
  const std::string plain = (dir / "plain.hex").string();
  const std::string hashed = (dir / "hashed.hex").string();
  const std::string legacy = (dir / "legacy.hex").string();
  bool made = Run({KELVOX_HEXGEN_EXE, "--size", "1984K", "--seed", "8", "--out", plain}).first == 0 &&
              Run({"minisign", "-G", "-W", "-p", key, "-s", secret}).first == 0;
  for (const std::string& copy : {hashed, legacy}) made = made && fs::copy_file(plain, copy);
  made =
      made &&
      Run({"minisign", "-S", "-W", "-s", secret, "-m", hashed, "-t", "kelvox-firmware version=1.11"}).first ==
          0 &&
      Run({"minisign", "-S", "-W", "-l", "-s", secret, "-m", legacy, "-t", "kelvox-firmware version=1.11"})
              .first == 0;
  if (!made) {
    std::fprintf(stderr, "kelvox-signature-bench: the files could not be made\n");
    fs::remove_all(dir);
    return 1;
  }
  // The instant virtual unit shows the load alone; with USB full-speed
  // timing, the dry run a real unit gives.
  std::vector<double> times[2][3];
  const auto command = [&](bool usb, int kind) {
    std::vector<std::string> words = {KELVOX_FLASH_EXE, "--virtual-unit", "--dry-run"};
    if (usb) words.emplace_back("--usb-timing");
    if (kind > 0) words.insert(words.end(), {"--trusted-key", key, "--require-signature"});
    words.push_back(kind == 0 ? plain : kind == 1 ? hashed : legacy);
    return words;
  };
  // Taken in turn, so that a slower moment of the machine falls on all.
  for (int i = 0; i < runs; ++i) {
    for (int usb = 0; usb < 2; ++usb) {
      for (int kind = 0; kind < 3; ++kind) {
        const auto [status, seconds] = Run(command(usb == 1, kind));
        if (status != 0) {
          std::fprintf(stderr, "kelvox-signature-bench: a run ended with %d\n", status);
          fs::remove_all(dir);
          return 1;
        }
        times[usb][kind].push_back(seconds);
      }
    }
  }
  const auto size = static_cast<double>(fs::file_size(plain)) / (1024.0 * 1024.0);
  fs::remove_all(dir);
  std::printf("kelvox-flash --dry-run, %.2f MiB firmware, virtual unit, median of %d runs each\n", size,
              runs);
  const char* names[] = {"unsigned:              ", "signed, pre-hashed:    ", "signed, legacy (-l):   "};
  for (int usb = 0; usb < 2; ++usb) {
    std::printf(usb == 0 ? "instant unit (the load alone):\n"
                         : "USB full-speed timing (a real unit's dry run):\n");
    const double base = Median(times[usb][0]);
    std::printf("  %s  %7.1f ms\n", names[0], base * 1e3);
    for (int kind = 1; kind < 3; ++kind) {
      const double median = Median(times[usb][kind]);
      std::printf("  %s  %7.1f ms   %+6.1f %%%s\n", names[kind], median * 1e3, (median / base - 1) * 100,
                  usb == 1 && kind == 1 ? "   (goal <= +5 %)" : "");
    }
  }
  return 0;
}
