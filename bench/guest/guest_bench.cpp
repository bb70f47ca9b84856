// kelvox-flash against a minimal raw hidraw client (kelvox-raw-hidraw) on the
// same unit, through the guest's kernel: runs them in turn, each a whole
// process, and prints the median time per write packet (the write phase as
// kelvox-flash's typed events and the client's lines reach us, over the
// packets) and the median CPU time of the whole process, with the ratios.
// An update of a small file beside each splits the CPU time into what each
// further packet costs and what a process costs whatever its file. Each run
// must end in "Update Success", so both wrote the same image. Each ratio is
// printed with its goal: time per packet at most 1.05 x the raw client's; CPU
// per update at most 1.5 x over the gadget, and over uhid 1.5 x for a small
// update (64 KiB) and 1.2 x for a large one (512 KiB of data in kelvox-hexgen's
// default layout: 2,209 write packets).
//
// Usage: kelvox-guest-bench LABEL NODE FIRMWARE SMALL-FIRMWARE RUNS FLASH RAW
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/timed_run.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double PACKET_TIME_GOAL = 1.05;
constexpr int LARGE_UPDATE_PACKETS = 2000;  // 512 KiB of hexgen's default layout: 2,209; 64 KiB: under 300

double CpuGoal(const std::string& label, int packets) {
  if (label == "uhid") return packets >= LARGE_UPDATE_PACKETS ? 1.2 : 1.5;
  return 1.5;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct Figures {
  std::vector<double> packetMs;
  std::vector<double> cpuS;
  std::vector<double> packetCpuMs;  // CPU of the update beyond the small one's, per further packet
  std::vector<double> fixedCpuS;    // the small update's CPU less its packets' share
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Cpu(const TimedRun& child) {
  return Seconds(child.usage.ru_utime) + Seconds(child.usage.ru_stime);
}

// The write phase of a run: kelvox-flash tells it as typed events, the raw
// client prints a line as it begins and ends.
std::optional<Clock::duration> WriteTime(const TimedRun& run, bool events) {
  const auto from = events ? run.EventAt("phase", "writing") : run.LineAt("Write Flash...");
  const auto to = events ? run.EventAt("phase", "written") : run.LineAt("Programming completed");
  if (!from || !to) return std::nullopt;
  return *to - *from;
}

// True when the run wrote its packets and ended in "Update Success".
bool Succeeded(const TimedRun& run, bool events) {
  const bool verdict = events ? run.EventAt("box").has_value() : run.LineAt("Update Success").has_value();
  return run.status == 0 && verdict && WriteTime(run, events);
}

// One run's figures from the update of the file and of the small one.
void Measure(const TimedRun& full, const TimedRun& small, bool events, int packets, int smallPackets,
             Figures& figures) {
  const Clock::duration written = *WriteTime(full, events);
  figures.packetMs.push_back(std::chrono::duration<double, std::milli>(written).count() / packets);
  figures.cpuS.push_back(Cpu(full));
  const double perPacketS = (Cpu(full) - Cpu(small)) / (packets - smallPackets);
  figures.packetCpuMs.push_back(perPacketS * 1000.0);
  figures.fixedCpuS.push_back(Cpu(small) - perPacketS * smallPackets);
}

int PacketsOf(const TimedRun& raw) {
  for (const TimedLine& line : raw.output) {
    if (line.text.rfind("write packets: ", 0) == 0) return std::atoi(line.text.c_str() + 15);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: kelvox-guest-bench LABEL NODE FIRMWARE SMALL-FIRMWARE RUNS FLASH RAW\n");
    return 64;
  }
  const std::string label = argv[1];
  const std::string node = argv[2];
  const int runs = std::max(1, std::atoi(argv[5]));
  const std::string flash = argv[6];
  const std::string rawClient = argv[7];
  Figures ours;
  Figures raw;
  int updatePackets = 0;
  for (int run = 0; run < runs; ++run) {
    TimedRun children[2][2];  // [small][raw client, kelvox-flash]
    int packets[2] = {0, 0};
    for (int small = 0; small < 2; ++small) {
      const std::string firmware = argv[3 + small];
      children[small][0] = RunTimed({rawClient, node, firmware});
      children[small][1] = RunTimed({flash, "--device", node, "--events-fd", "3", "--firmware", firmware});
      packets[small] = PacketsOf(children[small][0]);
      if (!Succeeded(children[small][0], false) || !Succeeded(children[small][1], true)) {
        std::fprintf(stderr, "%s: run %d: an update failed (raw status %d, kelvox-flash status %d)\n",
                     label.c_str(), run + 1, children[small][0].status, children[small][1].status);
        return 1;
      }
    }
    if (packets[1] <= 0 || packets[0] <= packets[1]) {
      std::fprintf(stderr, "%s: the small firmware must have fewer write packets than the other\n",
                   label.c_str());
      return 1;
    }
    updatePackets = packets[0];
    Measure(children[0][0], children[1][0], false, packets[0], packets[1], raw);
    Measure(children[0][1], children[1][1], true, packets[0], packets[1], ours);
  }
  const auto line = [&](const char* what, const char* unit, const std::vector<double>& mine,
                        const std::vector<double>& peer, double goal) {
    std::printf("%s: %s %.3f %s, raw client %.3f %s, ratio %.3f", label.c_str(), what, Median(mine), unit,
                Median(peer), unit, Median(mine) / Median(peer));
    if (goal > 0) std::printf(" (goal <= %.2f)", goal);
    std::printf("\n");
  };
  std::printf("%s: medians of %d runs, %d write packets\n", label.c_str(), runs, updatePackets);
  line("time per write packet", "ms", ours.packetMs, raw.packetMs, PACKET_TIME_GOAL);
  line("CPU per update", "s", ours.cpuS, raw.cpuS, CpuGoal(label, updatePackets));
  line("CPU per further packet", "ms", ours.packetCpuMs, raw.packetCpuMs, 0);
  line("CPU of a process whatever its file", "s", ours.fixedCpuS, raw.fixedCpuS, 0);
  return 0;
}
