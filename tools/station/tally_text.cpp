#include "tools/station/tally_text.h"

#include <QLocale>
#include <cmath>

QString TallyText(const LineTally& tally, std::chrono::steady_clock::duration running, int count) {
  const std::size_t ended = tally.flashed + tally.failed + tally.skipped + tally.unplugged;
  const double hours = std::chrono::duration<double, std::ratio<3600>>(running).count();
  QString rate = QStringLiteral("–");
  if (hours > 0 && (ended >= RATE_AFTER_UNITS || running >= RATE_AFTER_RUNNING)) {
    rate = QLocale(QLocale::English)
               .toString(static_cast<qlonglong>(std::llround(static_cast<double>(tally.flashed) / hours)));
  }
  QString text = QString::fromStdString(TallyLine(tally));
  if (const std::optional<int> yield = YieldPercent(tally))
    text += QStringLiteral("  ·  yield %1 %").arg(*yield);
  if (count > 0) text += QStringLiteral("  ·  job %1 of %2").arg(tally.flashed).arg(count);
  return text + QStringLiteral("  ·  ") + rate + QStringLiteral(" units per hour");
}
