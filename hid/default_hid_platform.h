#pragma once
#include <memory>

#include "hid/hid_platform.h"

// The platform the tool reaches real units through (the kernel's hidraw nodes).
std::unique_ptr<IHidPlatform> CreateDefaultHidPlatform();
