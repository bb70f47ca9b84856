/*
 * Turns the run's phase and the window's bar into one percentage and a line of text. At is meant
 * to be called in time order on one object per run, since it compares each phase with the one
 * before and nothing resets what it remembers. ProgressPercent scales the bar, and WritingText
 * adds the byte counts and the time left.
 */
#include "tools/flash/run/run_progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/file_line.h"

namespace {

// The share of the bar each phase ends at: the writing takes nearly all of
// an update's time.
constexpr int ERASED_AT = PercentAtStart(UnitPhase::Writing);
constexpr int WRITTEN_AT = PercentAtStart(UnitPhase::Written);
constexpr int VERIFYING_AT = PercentAtStart(UnitPhase::Verifying);

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = KIB * KIB;
// Time left is guessed only once the writing has run this long.
constexpr std::chrono::seconds RATE_KNOWN_AFTER{1};

}  // namespace

std::string ByteSize(std::uint64_t bytes, std::uint64_t scaleOf) {
  char text[32];
  if (scaleOf >= MIB) {
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / MIB);
  } else if (scaleOf >= KIB) {
    // Adding half a KiB rounds to the nearest: 1535 bytes give 1, 1536 give 2.
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>((bytes + KIB / 2) / KIB));
  } else {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(bytes));
  }
  return text;
}

std::string RunProgress::WritingText(double fraction, Clock::time_point now) const {
  const std::uint64_t written = static_cast<std::uint64_t>(fraction * m_imageBytes);
  // The total as the log's file line says it: "writing 120 of 185 KiB image".
  std::string text =
      "writing " + ByteSize(written, m_imageBytes) + " of " + SizeText(m_imageBytes) + " image";
  const auto elapsed = now - m_writeStart;
  // A fraction of 0 would divide by zero below, and at 1 nothing is left to wait for.
  if (fraction > 0 && fraction < 1 && elapsed >= RATE_KNOWN_AFTER) {
    // The rest is taken to go at the average rate so far: a quarter written after 10 s gives 10 *
    // (0.75 / 0.25), shown as "0:30 left".
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(elapsed * ((1 - fraction) / fraction));
    char figure[32];
    std::snprintf(figure, sizeof figure, ", %lld:%02lld left", static_cast<long long>(left.count() / 60),
                  static_cast<long long>(left.count() % 60));
    text += figure;
  }
  return text;
}

ProgressFigure RunProgress::At(UnitPhase phase, const WindowBar& bar, Clock::time_point now) {
  // Stored before any return, so a phase's closing figure is given once and the next call goes on
  // to the switch.
  const UnitPhase before = std::exchange(m_lastPhase, phase);
  // Each phase ends with its own last figure, however briefly the next was
  // sampled: the erase's end, and the whole image written.
  if (before == UnitPhase::Erasing && phase > UnitPhase::Erasing) {
    m_shown = std::max(m_shown, ERASED_AT);
    return {m_shown, "erased", true};
  }
  if (before == UnitPhase::Writing && phase > UnitPhase::Writing) {
    m_shown = std::max(m_shown, WRITTEN_AT);
    return {m_shown, WritingText(1, now), true};
  }
  ProgressFigure figure;
  switch (phase) {
    case UnitPhase::Loading:
    case UnitPhase::Opening:
    case UnitPhase::Connecting:
      return {-1, {}};
    case UnitPhase::Erasing:
      m_eraseUpper = bar.upper;
      figure = {0, "erasing"};
      break;
    case UnitPhase::Writing: {
      // The first samples of the writing may still carry the erase's range. Until the upper end
      // changes, the fraction stays 0 and the start time moves along, so a full erase bar is not
      // taken for a finished write.
      if (!m_writeRangeSeen && bar.upper != m_eraseUpper) {
        m_writeRangeSeen = true;
        m_writeStart = now;
      }
      double fraction = 0;
      if (m_writeRangeSeen) {
        fraction = ProgressPercent(bar.lower, bar.upper, bar.position) / 100.0;
      } else {
        m_writeStart = now;
      }
      figure = {ERASED_AT + static_cast<int>(fraction * (WRITTEN_AT - ERASED_AT)),
                WritingText(fraction, now)};
      break;
    }
    case UnitPhase::Written:
      figure = {WRITTEN_AT, "verifying"};
      break;
    case UnitPhase::Verifying:
      figure = {VERIFYING_AT, "verifying"};
      break;
  }
  m_shown = std::max(m_shown, figure.percent);
  figure.percent = m_shown;
  return figure;
}

int ProgressPercent(int lower, int upper, int position) {
  // An empty or reversed range would divide by zero, and std::clamp needs lower <= upper.
  if (upper <= lower) return 0;
  const long long clamped = std::clamp(position, lower, upper);
  // Computed in long long, as the product could overflow an int. Position 120 in [0, 185] gives
  // 12000 / 185, cut to 64.
  return static_cast<int>((clamped - lower) * 100 / (static_cast<long long>(upper) - lower));
}
