/*
 * Keeps the choice of HidapiPlatform here, so callers need only IHidPlatform.
 */
#include "hid/default_hid_platform.h"

#include "hid/hidapi_platform.h"

std::unique_ptr<IHidPlatform> CreateDefaultHidPlatform() {
  return std::make_unique<HidapiPlatform>();
}
