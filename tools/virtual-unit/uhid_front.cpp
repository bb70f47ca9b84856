/*
 * Presents the virtual unit to the kernel as a HID device by exchanging uhid_event structures over
 * one descriptor. After Create, the caller repeats ServeOnce, which waits, passes at most one
 * event to Handle and then sends the answers that are due; Destroy ends the device. Incoming
 * events and nearly all outgoing ones share the buffer m_event, so whatever is needed from an
 * event must be copied before a reply is built.
 */
#include "tools/virtual-unit/uhid_front.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/virtual-unit/report_descriptor.h"
#include "tools/virtual-unit/report_server.h"

namespace {

constexpr std::uint16_t BUS_USB_ID = 0x03;  // BUS_USB of <linux/input.h>

template <std::size_t N>
void CopyText(__u8 (&field)[N], const std::string& text) {
  // Longer text is cut to N - 1 bytes, which leaves room for the closing zero.
  const std::size_t length = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), length);
  field[length] = 0;
}

std::string Failure(const char* what) {
  char text[128];
  return std::string(what) + ": " + strerror_r(errno, text, sizeof text);
}

}  // namespace

bool UhidFront::Create(const UhidIdentity& identity, std::string* error) {
  uhid_event& event = m_event;
  std::memset(&event, 0, sizeof event);
  event.type = UHID_CREATE2;
  uhid_create2_req& create = event.u.create2;
  CopyText(create.name, identity.name);
  CopyText(create.phys, "kelvox-virtual-unit");
  CopyText(create.uniq, identity.uniq);
  create.rd_size = static_cast<__u16>(UNIT_REPORT_DESCRIPTOR.size());
  std::memcpy(create.rd_data, UNIT_REPORT_DESCRIPTOR.data(), UNIT_REPORT_DESCRIPTOR.size());
  create.bus = BUS_USB_ID;
  create.vendor = identity.vendorId;
  create.product = identity.productId;
  if (!Send(event, error)) {
    return false;
  }
  // Set only after the kernel took the event, so Destroy sends nothing for a device that was never
  // made.
  m_created = true;
  return true;
}

bool UhidFront::Destroy(std::string* error) {
  if (!m_created) {
    return true;
  }
  // Cleared before the write, so a second call does nothing even if this one fails.
  m_created = false;
  uhid_event& event = m_event;
  std::memset(&event, 0, sizeof event);
  event.type = UHID_DESTROY;
  return Send(event, error);
}

bool UhidFront::ServeOnce(std::chrono::milliseconds maxWait, std::string* error) {
  pollfd watch{m_fd, POLLIN, 0};
  const int ready = PollFor(watch, m_server.WaitBeforeNextInput(maxWait));
  if (ready < 0) {
    if (errno == EINTR) {
      return true;
    }
    *error = Failure("poll");
    return false;
  }
  // Input is looked at before the error flags: a closed peer can raise POLLIN and POLLHUP
  // together, and events still queued are then read before the end of file is met.
  if ((watch.revents & POLLIN) != 0) {
    std::memset(&m_event, 0, sizeof m_event);
    const ssize_t got = ::read(m_fd, &m_event, sizeof m_event);
    if (got == 0) {
      *error = "the uhid file was closed";
      return false;
    }
    if (got < 0) {
      // These two mean only that no event came; the due answers below still go out.
      if (errno != EINTR && errno != EAGAIN) {
        *error = Failure("read");
        return false;
      }
    } else if (!Handle(m_event, error)) {
      return false;
    }
  } else if ((watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    *error = "the uhid file reported an error";
    return false;
  }
  // Reached after a plain timeout too, which is how an answer leaves when its time comes.
  return SendDueInputReports(error);
}

bool UhidFront::Handle(const uhid_event& event, std::string* error) {
  switch (event.type) {
    case UHID_OUTPUT:
      if (event.u.output.rtype == UHID_OUTPUT_REPORT) {
        // The size comes with the event, so it is capped at the length of the data array.
        m_server.TakeOutputReport(event.u.output.data,
                                  std::min<std::size_t>(event.u.output.size, UHID_DATA_MAX));
      }
      return true;
    case UHID_GET_REPORT: {
      // The unit has no feature reports: refuse at once.
      const __u32 id = event.u.get_report.id;
      std::memset(&m_event, 0, sizeof m_event);
      m_event.type = UHID_GET_REPORT_REPLY;
      m_event.u.get_report_reply.id = id;
      m_event.u.get_report_reply.err = EIO;
      return Send(m_event, error);
    }
    case UHID_SET_REPORT: {
      // Refused like the request above, with the id again saved first; data sent this way never
      // reaches the server.
      const __u32 id = event.u.set_report.id;
      std::memset(&m_event, 0, sizeof m_event);
      m_event.type = UHID_SET_REPORT_REPLY;
      m_event.u.set_report_reply.id = id;
      m_event.u.set_report_reply.err = EIO;
      return Send(m_event, error);
    }
    case UHID_START:
      m_running = true;
      return true;
    case UHID_STOP:
      m_running = false;
      return true;
    default:
      return true;  // open and close: hid core drops input nobody reads
  }
}

bool UhidFront::SendDueInputReports(std::string* error) {
  std::uint8_t report[UNIT_REPORT_SIZE];
  while (m_server.NextInputReport(report)) {
    if (!m_running) {
      // The report has already been taken from the server, so it is lost, not kept for the next
      // start.
      continue;  // the kernel takes input only from a started device
    }
    std::memset(&m_event, 0, sizeof m_event);
    m_event.type = UHID_INPUT2;
    m_event.u.input2.size = UNIT_REPORT_SIZE;
    std::memcpy(m_event.u.input2.data, report, UNIT_REPORT_SIZE);
    if (!Send(m_event, error)) {
      return false;
    }
  }
  return true;
}

bool UhidFront::Send(const uhid_event& event, std::string* error) {
  for (;;) {
    const ssize_t sent = ::write(m_fd, &event, sizeof event);
    if (sent == static_cast<ssize_t>(sizeof event)) {
      return true;
    }
    if (sent < 0 && errno == EINTR) {
      // Interrupted before anything was written, so the whole event is sent again.
      continue;
    }
    *error = sent < 0 ? Failure("write") : "a short write to the uhid file";
    return false;
  }
}
