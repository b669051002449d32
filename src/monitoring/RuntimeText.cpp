/*
 * Turns a count of seconds into display text, with the unit chosen by length.
 */
#include "RuntimeText.h"

#include <algorithm>

namespace zorvanta::monitoring {

QString RuntimeText(int seconds) {
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(std::max(seconds, 0));
    }
    // 89 s gives 1, 90 s gives 2, and 3570 s gives 60, which shows as hours.
    const int minutes = (seconds + 30) / 60;
    if (minutes < 60) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    return QStringLiteral("%1 h %2 min")
        .arg(minutes / 60)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace zorvanta::monitoring
