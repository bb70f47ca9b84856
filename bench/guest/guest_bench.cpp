// kelvox-flash against a minimal raw hidraw client (kelvox-raw-hidraw) on the
// same unit, through the guest's kernel: runs them in turn, each a whole
// process, and prints the median time per write packet (from "Write
// Flash..." to "Programming completed" as the lines reach us, over the
// packets) and the median CPU time of the whole process, with the ratios.
// Each run must end in "Update Success", so both wrote the same image.
//
// Usage: kelvox-guest-bench LABEL NODE FIRMWARE RUNS FLASH RAW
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

constexpr double GOAL = 1.05;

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
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One run's figures; false when it did not end in "Update Success".
bool Measure(const Child& child, const char* verdict, int packets, Figures& figures) {
  const auto from = child.At("Write Flash...");
  const auto to = child.At("Programming completed");
  if (child.status != 0 || !child.At(verdict) || !from || !to || packets <= 0) return false;
  figures.packetMs.push_back(std::chrono::duration<double, std::milli>(*to - *from).count() / packets);
  figures.cpuS.push_back(Seconds(child.usage.ru_utime) + Seconds(child.usage.ru_stime));
  return true;
}

int PacketsOf(const Child& raw) {
  for (const Line& line : raw.lines) {
    if (line.text.rfind("write packets: ", 0) == 0) return std::atoi(line.text.c_str() + 15);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: kelvox-guest-bench LABEL NODE FIRMWARE RUNS FLASH RAW\n");
    return 64;
  }
  const std::string label = argv[1];
  const std::string node = argv[2];
  const std::string firmware = argv[3];
  const int runs = std::max(1, std::atoi(argv[4]));
  Figures ours;
  Figures raw;
  for (int run = 0; run < runs; ++run) {
    const Child peer = Run({argv[6], node, firmware});
    const int packets = PacketsOf(peer);
    const Child flash = Run({argv[5], "--device", node, "--firmware", firmware});
    if (!Measure(peer, "Update Success", packets, raw) ||
        !Measure(flash, "info: Update Success", packets, ours)) {
      std::fprintf(stderr, "%s: run %d: an update failed (raw status %d, kelvox-flash status %d)\n",
                   label.c_str(), run + 1, peer.status, flash.status);
      return 1;
    }
  }
  const double ourPacket = Median(ours.packetMs);
  const double rawPacket = Median(raw.packetMs);
  const double ourCpu = Median(ours.cpuS);
  const double rawCpu = Median(raw.cpuS);
  std::printf(
      "%s: per write packet %.3f ms, raw client %.3f ms, ratio %.3f; CPU per update %.3f s, raw client "
      "%.3f s, ratio %.3f (medians of %d runs, goal <= %.2f)\n",
      label.c_str(), ourPacket, rawPacket, ourPacket / rawPacket, ourCpu, rawCpu, ourCpu / rawCpu, runs,
      GOAL);
  return 0;
}
