#pragma once
#include <linux/uhid.h>

#include <chrono>
#include <cstdint>
#include <string>

class ReportServer;

// How the device shows itself to the kernel.
struct UhidIdentity {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string name;
  // Tells this device apart in /sys from any other with the same ids.
  std::string uniq;
};

// The uhid front of the virtual unit: creates a HID device through an open
// /dev/uhid and serves the kernel's events with a ReportServer: output
// reports in, answers out as input reports, report requests refused at once
// so the kernel never waits on them. It works on any descriptor that carries
// one struct uhid_event per read and write (a socket pair in tests).
class UhidFront {
 public:
  UhidFront(int fd, ReportServer& server) : m_fd(fd), m_server(server) {}

  // UHID_CREATE2 with the unit's report descriptor on the USB bus.
  bool Create(const UhidIdentity& identity, std::string* error);
  // Waits up to maxWait for an event (less when an answer falls due),
  // handles it and sends the answers that are due. False when the uhid file
  // failed or was closed; an interrupting signal just returns early.
  bool ServeOnce(std::chrono::milliseconds maxWait, std::string* error);
  // UHID_DESTROY, once, if the device was created.
  bool Destroy(std::string* error);

 private:
  bool Send(const uhid_event& event, std::string* error);
  bool Handle(const uhid_event& event, std::string* error);
  bool SendDueInputReports(std::string* error);

  int m_fd;
  ReportServer& m_server;
  bool m_created = false;
  bool m_running = false;  // between UHID_START and UHID_STOP
  uhid_event m_event{};    // 4 KiB: kept off the stack
};
