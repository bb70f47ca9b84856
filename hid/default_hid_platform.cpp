/*
 * Makes the hidraw platform and hands its ownership to the caller.
 */
#include "hid/default_hid_platform.h"

#include "hid/hidraw_platform.h"

std::unique_ptr<IHidPlatform> CreateDefaultHidPlatform() {
  return std::make_unique<HidrawPlatform>();
}
