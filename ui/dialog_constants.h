#pragma once
#include <cstdint>

// Command identifiers and flags of the dialog layer. The updater window and
// its resources use these values, so they stay fixed.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Message box types: one OK button plus an icon.
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_ICONMASK = 0xF0;

// Window menu entries.
inline constexpr unsigned MF_STRING = 0x0000;
inline constexpr unsigned MF_SEPARATOR = 0x0800;
