#pragma once
// The figure kelvox-flash shows for a run, in phases of its own rather than
// the window's bar, which starts again for each command: erasing, writing
// (bytes written of the image's, "writing 120 of 185 KiB image", and the time
// left), verifying; never going back, and 100 % only once the unit is
// verified.
#include <chrono>
#include <cstdint>
#include <string>

#include "line/children/unit_events.h"

struct ProgressFigure {
  int percent = 0;
  std::string text;  // what the run is doing: "writing 1.2 of 5.0 MiB image, 0:37 left"
  // The last figure of a phase ("erased", the whole image written): plain
  // lines show it whatever the time since the last.
  bool endsPhase = false;

  bool operator==(const ProgressFigure&) const = default;
};

// The window's bar as it stands: position within [lower, upper].
struct WindowBar {
  int lower = 0;
  int upper = 0;
  int position = 0;
};

class RunProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // imageBytes: the length of the image the unit is given (its check range),
  // as the load found it; 0 until the load has told it.
  explicit RunProgress(std::uint32_t imageBytes = 0) : m_imageBytes(imageBytes) {}
  void SetImageBytes(std::uint32_t imageBytes) { m_imageBytes = imageBytes; }

  // The figure at this phase of the log and this state of the window's bar;
  // nothing to show (percent -1) before the erase.
  ProgressFigure At(UnitPhase phase, const WindowBar& bar, Clock::time_point now);
  // The unit is verified.
  static ProgressFigure Done() { return {100, "verified"}; }

 private:
  std::string WritingText(double fraction, Clock::time_point now) const;

  std::uint32_t m_imageBytes;
  int m_shown = 0;  // the highest figure given, so that none goes back
  // The bar's range while the erase ran; the writing's figure is read only
  // once the bar has the range of the writing.
  int m_eraseUpper = -1;
  bool m_writeRangeSeen = false;
  Clock::time_point m_writeStart;
  UnitPhase m_lastPhase = UnitPhase::Loading;  // of the last figure asked for
};

// The figure of bytes in the unit SizeText gives scaleOf, rounded as it
// rounds: "1.2" of 5.0 MiB, "48" of 185 KiB, "300" of 512 bytes.
std::string ByteSize(std::uint64_t bytes, std::uint64_t scaleOf);

// The window bar's figure: position within [lower, upper] in whole percent.
int ProgressPercent(int lower, int upper, int position);
