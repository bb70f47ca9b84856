#pragma once
// -v and --log: what went between the tool and the unit, for a technician
// to send back. Each request the link sends and each answer it takes in is
// one line: the time from the start of the run, the command, the packet's
// length (without its CRC) and, for a request, how often it was sent before
// (its retry number); with bytes, the packet in hex. Read at the platform
// seam, so the link and the window run exactly as without it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/unit_frame_decoder.h"
#include "hid/platform_front.h"

class LinkTrace : public PlatformFront {
 public:
  using Clock = std::chrono::steady_clock;
  // Where the lines go (each with its end); bytes: with the packets' bytes.
  struct Sink {
    std::function<void(std::string_view line)> write;
    bool bytes = false;
  };

  LinkTrace(IHidPlatform& inner, std::vector<Sink> sinks, Clock::time_point start);

  HidHandle Open(const std::string& path, std::string* whyFailed) override;
  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override;
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  int DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  void Close(HidHandle handle) override;

 private:
  void Answers(const std::uint8_t* data64, bool stale);
  void Emit(std::string_view head, const std::uint8_t* packet, std::size_t length);
  void Emit(const std::string& line);

  std::vector<Sink> m_sinks;
  Clock::time_point m_start;
  std::mutex m_mutex;  // the window's thread opens, the worker moves reports
  UnitFrameDecoder m_requests;
  UnitFrameDecoder m_answers;
  std::vector<std::uint8_t> m_lastRequest;
  int m_retry = 0;
};

// "VERSION", "ERASE", "WRITE", "CRC", or the code in hex for another.
std::string CommandName(std::uint8_t command);
