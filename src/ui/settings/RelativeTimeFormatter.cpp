/*
 * Turns the signed distance between two times into a phrase by walking a unit table from years
 * down to seconds, with the sign picking past or future wording.
 */
#include "ui/settings/RelativeTimeFormatter.h"

#include <cstdlib>

namespace RelativeTimeFormatter {

QString abbreviated(const QDateTime& date, const QDateTime& now) {
    const qint64 seconds = date.secsTo(now);
    const qint64 magnitude = std::llabs(seconds);
    if (magnitude < 1)
        return QStringLiteral("now");
    struct Unit {
        qint64 seconds;
        const char* singular;
        const char* plural;
    };
    static constexpr Unit units[] = {
        {365 * 86400, "yr", "yr"}, {30 * 86400, "mo", "mo"}, {7 * 86400, "wk", "wk"}, {86400, "day", "days"},
        {3600, "hr", "hr"},        {60, "min", "min"},       {1, "sec", "sec"},
    };
    // The descending order matters, because the first unit that fits wins: 5400 s skips the day,
    // matches hr and gives 5400 / 3600 = 1, so "1 hr ago".
    for (const Unit& unit : units) {
        if (magnitude < unit.seconds)
            continue;
        const qint64 count = magnitude / unit.seconds;
        const QString amount =
            QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? unit.singular : unit.plural));
        return seconds > 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
    }
    return QStringLiteral("now");
}

} // namespace RelativeTimeFormatter
