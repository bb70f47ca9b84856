#pragma once
#include <QApplication>
#include <memory>

// Ends a window's process that no graphical session can show (EX_UNAVAILABLE).
inline constexpr int NO_DISPLAY_STATUS = 69;

// Makes the process's QApplication (taking none of Qt's own options). Where
// Qt cannot reach a display, the program says so in one line on standard
// error, names the terminal tool, and ends with NO_DISPLAY_STATUS, where Qt
// would abort with its own advice.
std::unique_ptr<QApplication> OpenQtSession(const char* program, char* argv0);
