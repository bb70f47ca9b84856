#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "tools/virtual-unit/report_descriptor.h"
#include "tools/virtual-unit/usb_hid_gadget.h"

class ReportServer;

// The USB gadget front of the virtual unit: sets up a HID gadget through
// configfs (libcomposite's HID function, the unit's report descriptor) on a
// USB device controller, so the kernel's host side enumerates a real USB HID
// device, binds usbhid and offers it as hidraw. Reports move through the
// gadget's /dev/hidgN node: 64-byte output reports in, answers out as 64-byte
// input reports, each taken by the host on an interrupt endpoint.
class GadgetFront {
 public:
  explicit GadgetFront(ReportServer& server) : m_server(server) {}
  ~GadgetFront();
  GadgetFront(const GadgetFront&) = delete;
  GadgetFront& operator=(const GadgetFront&) = delete;

  // Builds and binds the gadget and opens its node; controller empty: the
  // first present (dummy_hcd's on a machine without one).
  bool Create(std::uint16_t vendorId, std::uint16_t productId, const std::string& serialNumber,
              const std::string& controller, std::string* error);
  // Waits up to maxWait for an output report (less when an answer falls
  // due), hands it on and sends what is due. False when the node failed.
  bool ServeOnce(std::chrono::milliseconds maxWait, std::string* error);
  // Closes the node and removes the gadget (the host sees an unplug). Once.
  void Destroy();

  const std::string& DevicePath() const { return m_gadget.DevicePath(); }
  const std::string& Controller() const { return m_gadget.Controller(); }

 private:
  ReportServer& m_server;
  UsbHidGadget m_gadget;
  int m_fd = -1;
  std::array<std::uint8_t, UNIT_REPORT_SIZE> m_answer{};
  bool m_answerPending = false;  // taken from the server, not yet taken by the host
};

// Serves the server's unit as a USB gadget until stop is set, printing the
// hidraw node the host side gives it when the host is this machine; the exit
// status. created tells whether the gadget ever existed. serial is the
// serial number it shows; empty: one made from the process id.
int RunGadgetFront(ReportServer& server, const std::string& serial, const std::atomic<bool>& stop,
                   bool& created);
