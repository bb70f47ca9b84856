#pragma once
#include <memory>

#include "hid/hid_platform.h"

// The platform the tool reaches real units through (hidapi, hidraw backend).
std::unique_ptr<IHidPlatform> CreateDefaultHidPlatform();
