#pragma once
#include <QString>
#include <QWidget>
#include <string>

// What a title bar needs beside its caption, in lines of its font: the
// window's icon, the close box and the margins between them.
inline constexpr int TITLE_BAR_ROOM_IN_LINES = 5;
// The width a window needs for its caption to show whole in its title bar.
int CaptionWidth(const QString& caption);

// A modal box over owner in owner's font with one OK button, the icon of
// type's MB_ICON bits, text as its main line and detail beneath it; returns
// IDOK once it is closed.
int ShowMessageBox(QWidget& owner, const std::string& text, const std::string& caption, unsigned type,
                   const std::string& detail);
