#include "tools/virtual-unit/gadget_front.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tools/virtual-unit/hidraw_node.h"
#include "tools/virtual-unit/report_server.h"

namespace {

std::string Failure(const std::string& what) {
  char text[128];
  return what + ": " + strerror_r(errno, text, sizeof text);
}

// The node is made as the gadget binds; devtmpfs may lag a moment.
int OpenNode(const std::string& path) {
  for (int tries = 0; tries < 200; ++tries) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

GadgetFront::~GadgetFront() {
  Destroy();
}

bool GadgetFront::Create(std::uint16_t vendorId, std::uint16_t productId, const std::string& serialNumber,
                         const std::string& controller, std::string* error) {
  UsbHidGadgetSettings settings;
  settings.vendorId = vendorId;
  settings.productId = productId;
  settings.reportDescriptor.assign(UNIT_REPORT_DESCRIPTOR.begin(), UNIT_REPORT_DESCRIPTOR.end());
  settings.reportLength = UNIT_REPORT_SIZE;
  settings.serialNumber = serialNumber;
  settings.controller = controller;
  if (!m_gadget.Create(settings, error)) return false;
  m_fd = OpenNode(m_gadget.DevicePath());
  if (m_fd < 0) {
    *error = Failure(m_gadget.DevicePath());
    m_gadget.Remove();
    return false;
  }
  return true;
}

bool GadgetFront::ServeOnce(std::chrono::milliseconds maxWait, std::string* error) {
  if (!m_answerPending) m_answerPending = m_server.NextInputReport(m_answer.data());
  // A pending answer wakes the poll as soon as the host has taken the one
  // before it (POLLOUT); otherwise wake when the server's next one falls due.
  pollfd watch{m_fd, static_cast<short>(POLLIN | (m_answerPending ? POLLOUT : 0)), 0};
  const int ready = PollFor(watch, m_answerPending ? maxWait : m_server.WaitBeforeNextInput(maxWait));
  if (ready < 0) {
    if (errno == EINTR) return true;
    *error = Failure("poll");
    return false;
  }
  if ((watch.revents & (POLLERR | POLLNVAL)) != 0) {
    *error = DevicePath() + " reported an error";
    return false;
  }
  if ((watch.revents & POLLIN) != 0) {
    std::uint8_t report[UNIT_REPORT_SIZE];
    const ssize_t got = ::read(m_fd, report, sizeof report);
    if (got > 0) {
      m_server.TakeOutputReport(report, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == ESHUTDOWN) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the host let the device go
    } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
      *error = Failure("read " + DevicePath());
      return false;
    }
  }
  if (m_answerPending && (watch.revents & POLLOUT) != 0) {
    const ssize_t sent = ::write(m_fd, m_answer.data(), m_answer.size());
    if (sent == static_cast<ssize_t>(m_answer.size())) {
      m_answerPending = false;
    } else if (sent < 0 && errno == ESHUTDOWN) {
      // The host has not configured the device, or let it go: the answer
      // waits until it is back, and the wait must not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
      *error = Failure("write " + DevicePath());
      return false;
    }
  }
  return true;
}

void GadgetFront::Destroy() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  m_gadget.Remove();
}

int RunGadgetFront(ReportServer& server, const std::string& givenSerial, const std::atomic<bool>& stop,
                   bool& created) {
  using std::chrono::milliseconds;
  // The host of a real device controller is another machine: the node is
  // looked for only so long.
  constexpr milliseconds NODE_SEARCH{5000};
  // Bounds how long a stop request that comes just before a wait goes unseen.
  constexpr milliseconds LONGEST_WAIT{100};

  GadgetFront front(server);
  // USB carries the serial number as the HID device's uniq string, which
  // tells this device apart in /sys.
  const std::string serial =
      givenSerial.empty() ? "kelvox-virtual-unit-" + std::to_string(::getpid()) : givenSerial;
  std::string error;
  if (!front.Create(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, serial, "", &error)) {
    std::fprintf(stderr, "kelvox-virtual-unit: cannot set up the USB gadget: %s\n", error.c_str());
    return 1;
  }
  created = true;
  std::printf("virtual Kelvox unit on USB device controller %s, gadget node %s\n", front.Controller().c_str(),
              front.DevicePath().c_str());
  std::fflush(stdout);

  int status = 0;
  bool searching = true;
  const auto searchEnd = std::chrono::steady_clock::now() + NODE_SEARCH;
  while (!stop) {
    if (searching) {
      const std::string node = FindHidrawNode("/sys", KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, serial);
      if (!node.empty()) {
        std::printf("virtual Kelvox unit at %s\n", node.c_str());
        std::fflush(stdout);
      }
      searching = node.empty() && std::chrono::steady_clock::now() < searchEnd;
    }
    if (!front.ServeOnce(searching ? milliseconds(20) : LONGEST_WAIT, &error)) {
      std::fprintf(stderr, "kelvox-virtual-unit: %s\n", error.c_str());
      status = 1;
      break;
    }
  }
  front.Destroy();
  return status;
}
