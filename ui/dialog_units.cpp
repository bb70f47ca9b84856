/*
 * Converts dialog units to pixels: four horizontal units make one average character width, eight
 * vertical units one character height.
 */
#include "ui/dialog_units.h"

#include <cstdint>

namespace {

// number * numerator / denominator, rounded half away from zero.
int MulDiv(int number, int numerator, int denominator) {
  // The product is taken in 64 bits so that it cannot overflow; 7 * 6 / 4 gives (42 + 2) / 4 = 11.
  const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  const std::int64_t half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

}  // namespace

int AverageCharWidthFromAlphabet(int alphabetAdvance) {
  // Halves with rounding up: 338 gives 13, then 7.
  return (alphabetAdvance / 26 + 1) / 2;
}

int DialogUnitsToPixelsX(int units, const DialogBaseUnits& base) {
  return MulDiv(units, base.averageCharWidth, 4);
}

int DialogUnitsToPixelsY(int units, const DialogBaseUnits& base) {
  return MulDiv(units, base.charHeight, 8);
}

PixelRect DialogRectToPixels(int x, int y, int cx, int cy, const DialogBaseUnits& base) {
  return {DialogUnitsToPixelsX(x, base), DialogUnitsToPixelsY(y, base), DialogUnitsToPixelsX(cx, base),
          DialogUnitsToPixelsY(cy, base)};
}
