#pragma once

#include <QDateTime>
#include <QString>

// A date relative to the present in abbreviated units: "5 min ago", "in 2 hr", "now". The largest unit that fits,
// counted in whole units (truncated).
namespace RelativeTimeFormatter {
QString abbreviated(const QDateTime& date, const QDateTime& now);
} // namespace RelativeTimeFormatter
