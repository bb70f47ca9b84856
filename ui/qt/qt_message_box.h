#pragma once
#include <QString>
#include <QWidget>
#include <string>

// What a title bar needs beside its caption, in lines of its font: the
// window's icon, the close box and the margins between them.
inline constexpr int TITLE_BAR_ROOM_IN_LINES = 5;
// The width a window needs for its caption to show whole in its title bar.
int CaptionWidth(const QString& caption);

// The widest a box's detail lines stand unwrapped, in average characters of
// its font; a longer line wraps at words.
inline constexpr int BOX_DETAIL_LINE_CHARS = 100;

// A modal box over owner in owner's font with one OK button, the icon of
// type's MB_ICON bits, text as its main line and detail beneath it, each of
// its lines a paragraph of its own; returns IDOK once it is closed. The box
// is as wide as its caption and its longest detail line, up to
// BOX_DETAIL_LINE_CHARS.
int ShowMessageBox(QWidget& owner, const std::string& text, const std::string& caption, unsigned type,
                   const std::string& detail);
