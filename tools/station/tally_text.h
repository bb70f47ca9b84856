#pragma once
// What the station's tally line says: the line's counts, then its units per
// hour over the line's whole running time, idle time included, once that
// means something.
#include <QString>
#include <chrono>

#include "line/plugs/production_line.h"

// A rate is shown once this many units ended, or the line ran this long;
// "–" before, as one unit's time says nothing of a shift's.
inline constexpr std::size_t RATE_AFTER_UNITS = 5;
inline constexpr std::chrono::minutes RATE_AFTER_RUNNING{2};

// "Tally: 6 flashed, 2 failed  ·  yield 75 %  ·  job 6 of 10  ·  1,234 units
// per hour": the yield once a unit was judged, the job with --count.
QString TallyText(const LineTally& tally, std::chrono::steady_clock::duration running, int count = 0);
