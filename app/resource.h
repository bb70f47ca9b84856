#pragma once

// Resource and control identifiers of the updater.
inline constexpr int IDD_ABOUT = 100;
inline constexpr int IDS_ABOUT_MENU = 101;
inline constexpr int IDD_UPDATER = 102;
inline constexpr int IDI_MAIN = 128;
inline constexpr int IDC_PROGRESS = 1000;
inline constexpr int IDC_LOG = 1001;
inline constexpr int IDC_EXEC_UPDATE = 1002;

// Window-menu command of the About entry; the low four bits are the
// system's, so commands are compared with them cleared.
inline constexpr unsigned IDM_ABOUT = 0x0010;
