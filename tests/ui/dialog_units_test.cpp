/*
 * Checks the mapping of dialog units to pixels, x by quarters of the average character width and y
 * by eighths of the character height, and the rounding of that average width.
 */
#include "ui/dialog_units.h"

#include <gtest/gtest.h>

namespace {

TEST(DialogUnits, MapToPixelsFromTheFontsMetricsRoundingHalfAway) {
  struct Case {
    DialogBaseUnits base;
    int units;
    int x;
    int y;
  };
  // For 2 units at {7, 13}, x is 14 / 4 = 3.5, so 4, and y is 26 / 8 = 3.25, so 3. For -7 at {6,
  // 13}, x is -10.5 and goes to -11.
  const Case cases[] = {
      {{6, 13}, 0, 0, 0}, {{6, 13}, 4, 6, 7},      {{6, 13}, 208, 312, 338}, {{7, 13}, 2, 4, 3},
      {{7, 13}, 1, 2, 2}, {{6, 13}, -7, -11, -11}, {{8, 16}, 141, 282, 282},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DialogUnitsToPixelsX(c.units, c.base), c.x) << c.units << " @ " << c.base.averageCharWidth;
    EXPECT_EQ(DialogUnitsToPixelsY(c.units, c.base), c.y) << c.units << " @ " << c.base.charHeight;
  }
  const PixelRect rect = DialogRectToPixels(7, 102, 124, 32, {6, 13});
  EXPECT_EQ(rect.x, 11);
  EXPECT_EQ(rect.y, 166);
  EXPECT_EQ(rect.width, 186);
  EXPECT_EQ(rect.height, 52);
}

TEST(DialogUnits, AverageCharWidthRoundsTheAlphabetsMeanWidth) {
  // 52 letters: the mean width, rounded to nearest.
  EXPECT_EQ(AverageCharWidthFromAlphabet(52 * 6), 6);
  EXPECT_EQ(AverageCharWidthFromAlphabet(337), 6);  // 6.48
  EXPECT_EQ(AverageCharWidthFromAlphabet(338), 7);  // 6.5
}

}  // namespace
