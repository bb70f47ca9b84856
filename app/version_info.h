#pragma once

// The updater's version block.
struct VersionInfo {
  unsigned fileVersion[4];
  unsigned productVersion[4];
  const char* fileDescription;
  const char* productName;
  const char* fileVersionText;
  const char* productVersionText;
  const char* internalName;
  const char* originalFilename;
  const char* companyName;
  const char* legalCopyright;
};

// The executable as it is installed here; the version block keeps the file
// names it was written with.
inline constexpr const char* KELVOX_EXECUTABLE_NAME = "Kelvox_Updater_Ver110";

inline constexpr VersionInfo KELVOX_VERSION_INFO = {
    {1, 0, 0, 1},
    {1, 0, 0, 1},
    "Kelvox Updater Application",
    "Kelvox Updater Application",
    "1.10",
    "1.10",
    "Kelvox_Updater_Ver110.exe",
    "Kelvox_Updater_Ver110.exe",
    "Kelvox",
    "Copyright (C) 2026 Kelvox",
};
