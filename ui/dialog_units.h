#pragma once

// Dialog units to pixels: a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its character height,
// so a template's layout keeps its proportions in any font.
struct DialogBaseUnits {
  int averageCharWidth = 0;
  int charHeight = 0;
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The average character width from the advance of "A".."Z" "a".."z" as one
// run: the mean over the 52 letters, rounded half up once the advance of an
// average pair of letters has been truncated to whole pixels.
int AverageCharWidthFromAlphabet(int alphabetAdvance);

int DialogUnitsToPixelsX(int units, const DialogBaseUnits& base);
int DialogUnitsToPixelsY(int units, const DialogBaseUnits& base);
PixelRect DialogRectToPixels(int x, int y, int cx, int cy, const DialogBaseUnits& base);

inline constexpr const char* DIALOG_UNIT_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
