#pragma once

// What the windows' firmware file choosers offer, the updater's and the
// station's alike.
inline constexpr const char* FILE_CHOOSER_CAPTION = "Choose the firmware file";
inline constexpr const char* FILE_CHOOSER_FILTER = "Intel HEX firmware";
inline constexpr const char* FILE_CHOOSER_PATTERNS[] = {"*.hex", "*.HEX"};
