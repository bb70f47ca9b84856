#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "clock/clock.h"
#include "emulator/bootloader_faults.h"
#include "hid/hid_platform.h"

class BootloaderModel;

struct VirtualUnitOptions {
  // false: reports move at once (tests). true: USB full-speed timing, one
  // report per 1 ms frame in each direction, plus the modelled erase and
  // programming times.
  bool usbTiming = false;
  BootloaderFaults faults;
  std::uint16_t vendorId = KELVOX_USB_VENDOR_ID;
  std::uint16_t productId = KELVOX_USB_PRODUCT_ID;
  // The unit vanishes (reads and writes fail as on a disconnect) once it has
  // answered this many write packets; negative: never. It goes when the next
  // write packet arrives: that packet may be programmed but is not answered.
  int vanishAfterWritePackets = -1;
  // How it is listed: its path (empty: VirtualUnit::PATH) and serial number.
  // It has no USB parent, so no port path.
  std::string path;
  std::string serialNumber;
};

// An in-process Kelvox unit in its bootloader, behind the HID platform seam:
// it lists itself as one HID interface, takes output reports and queues its
// answers as input reports until they are read. Any number of handles may be
// open; like hidraw, each gets its own copy of every input report sent while
// it is open (up to 64 waiting). All operations are thread-safe; a read
// waits on a condition variable until its report is due, its time-out, or a
// wake, never in a loop.
class VirtualUnit : public IHidPlatform {
 public:
  // Report times, waits and the model's device times run on clock.
  explicit VirtualUnit(const VirtualUnitOptions& options = {}, IClock& clock = RealClock());
  ~VirtualUnit() override;

  // The model itself, for set-up and for inspection once no other thread
  // uses the unit (for instance after the link's worker has stopped).
  BootloaderModel& Model();
  const BootloaderModel& Model() const;
  // Runs look on the model while no report moves; safe from any thread.
  void Inspect(const std::function<void(const BootloaderModel&)>& look) const;
  // From now on reads and writes fail as they do after an unplug: writes
  // return false, reads return 0 at once (waiting answers are lost), the
  // interface is no longer listed and cannot be opened. Any thread may call it.
  void Vanish();

  // The path under which the unit is listed.
  static constexpr const char* PATH = "virtual:kelvox-unit";

  bool IsAvailable() override;
  std::vector<HidInterfaceInfo> Enumerate() override;
  HidHandle Open(const std::string& path, std::string* whyFailed) override;
  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override;
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  int DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  void WakeReader(HidHandle handle) override;
  void Close(HidHandle handle) override;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};
