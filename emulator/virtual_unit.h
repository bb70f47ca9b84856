#pragma once
#include <cstdint>
#include <memory>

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
  // answered this many write packets; negative: never.
  int vanishAfterWritePackets = -1;
};

// An in-process Kelvox unit in its bootloader, behind the HID platform seam:
// it lists itself as one HID interface, takes output reports and queues its
// answers as input reports until they are read.
class VirtualUnit : public IHidPlatform {
 public:
  explicit VirtualUnit(VirtualUnitOptions options = {});
  ~VirtualUnit() override;

  BootloaderModel& Model();
  const BootloaderModel& Model() const;
  // From now on reads and writes fail as they do after an unplug.
  void Vanish();

  bool IsAvailable() override;
  std::vector<HidInterfaceInfo> Enumerate() override;
  HidHandle Open(const std::string& path, std::string* whyFailed) override;
  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override;
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  void Close(HidHandle handle) override;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};
