#pragma once
#include <cstdint>
#include <string>

// The unit's log of the requests it is sent, one line each as it arrives:
// the time in seconds since boot (the clock of /proc/uptime) and the
// command ("41.237 erase"), so that a test can tell whether the runs of two
// programs on one unit followed each other or ran into each other. Each line
// is one write, so a reader never sees half of one.
class RequestLog {
 public:
  RequestLog() = default;
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Creates or empties the file; false with the reason in *error.
  bool Open(const std::string& path, std::string* error);
  void Record(std::uint8_t command) const;

 private:
  int m_fd = -1;
};
