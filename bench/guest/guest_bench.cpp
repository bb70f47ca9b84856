// kelvox-flash against a minimal raw hidraw client (kelvox-raw-hidraw) on the
// same unit, through the guest's kernel: runs them in turn, each a whole
// process, and prints the median time per write packet (from "Write
// Flash..." to "Programming completed" as the lines reach us, over the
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
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double PACKET_TIME_GOAL = 1.05;
constexpr int LARGE_UPDATE_PACKETS = 2000;  // 512 KiB of hexgen's default layout: 2,209; 64 KiB: under 300

double CpuGoal(const std::string& label, int packets) {
  if (label == "uhid") return packets >= LARGE_UPDATE_PACKETS ? 1.2 : 1.5;
  return 1.5;
}

struct Line {
  std::string text;
  Clock::time_point at;  // when it reached us
};

struct Child {
  int status = -1;
  rusage usage{};
  std::vector<Line> lines;

  std::optional<Clock::time_point> At(std::string_view text) const {
    for (const Line& line : lines) {
      if (line.text == text) return line.at;
    }
    return std::nullopt;
  }
};

// Runs a program with its output read line by line as it comes.
Child Run(std::vector<std::string> command) {
  Child child;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return child;
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (std::string& word : command) argv.push_back(word.data());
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

double Cpu(const Child& child) {
  return Seconds(child.usage.ru_utime) + Seconds(child.usage.ru_stime);
}

// True when the run wrote its packets and ended in the verdict.
bool Succeeded(const Child& child, const char* verdict) {
  return child.status == 0 && child.At(verdict) && child.At("Write Flash...") &&
         child.At("Programming completed");
}

// One run's figures from the update of the file and of the small one.
void Measure(const Child& full, const Child& small, int packets, int smallPackets, Figures& figures) {
  const auto written = *full.At("Programming completed") - *full.At("Write Flash...");
  figures.packetMs.push_back(std::chrono::duration<double, std::milli>(written).count() / packets);
  figures.cpuS.push_back(Cpu(full));
  const double perPacketS = (Cpu(full) - Cpu(small)) / (packets - smallPackets);
  figures.packetCpuMs.push_back(perPacketS * 1000.0);
  figures.fixedCpuS.push_back(Cpu(small) - perPacketS * smallPackets);
}

int PacketsOf(const Child& raw) {
  for (const Line& line : raw.lines) {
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
    Child children[2][2];  // [small][raw client, kelvox-flash]
    int packets[2] = {0, 0};
    for (int small = 0; small < 2; ++small) {
      const std::string firmware = argv[3 + small];
      children[small][0] = Run({rawClient, node, firmware});
      children[small][1] = Run({flash, "--device", node, "--firmware", firmware});
      packets[small] = PacketsOf(children[small][0]);
      if (!Succeeded(children[small][0], "Update Success") ||
          !Succeeded(children[small][1], "info: Update Success")) {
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
    Measure(children[0][0], children[1][0], packets[0], packets[1], raw);
    Measure(children[0][1], children[1][1], packets[0], packets[1], ours);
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
