#pragma once
#include "version/product_version.h"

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

// The fixed file and product version, which the version block, not the
// build, sets; the About box spells it as text.
#define KELVOX_FIXED_VERSION 1, 0, 0, 1
#define KELVOX_DOTTED_(a, b, c, d) #a "." #b "." #c "." #d
#define KELVOX_DOTTED(parts) KELVOX_DOTTED_(parts)

// The executable as it is installed here; the version block keeps the file
// names it was written with.
#define KELVOX_EXECUTABLE "Kelvox_Updater_Ver110"
inline constexpr const char* KELVOX_EXECUTABLE_NAME = KELVOX_EXECUTABLE;

inline constexpr const char* KELVOX_CAPTION = "Kelvox Updater Ver" KELVOX_VERSION;
inline constexpr const char* KELVOX_ABOUT_VERSION = "Kelvox Updater Version " KELVOX_VERSION;
inline constexpr const char* KELVOX_ABOUT_FILE_VERSION =
    "File version " KELVOX_DOTTED(KELVOX_FIXED_VERSION) ", " KELVOX_EXECUTABLE;

inline constexpr VersionInfo KELVOX_VERSION_INFO = {
    {KELVOX_FIXED_VERSION},       {KELVOX_FIXED_VERSION},   "Kelvox Updater Application",
    "Kelvox Updater Application", KELVOX_VERSION,           KELVOX_VERSION,
    KELVOX_EXECUTABLE ".exe",     KELVOX_EXECUTABLE ".exe", "Kelvox",
    "Copyright (C) 2026 Kelvox",
};
