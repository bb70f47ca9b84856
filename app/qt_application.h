#pragma once

// Who the updater's Qt windows belong to on the desktop, and how they scale.
// Called before the QApplication is made.
void PrepareQtApplication();

// The desktop entry's id (com.kelvox.Updater.desktop without its suffix): Qt
// gives it to the desktop, and it is also the windows' X11 class, which the
// entry's StartupWMClass names, so docks tie the windows to their launcher.
inline constexpr const char* DESKTOP_ID = "com.kelvox.Updater";
