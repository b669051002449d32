/*
 * Formats through QString::number, which writes ASCII digits and a point whatever the locale, then
 * swaps in a comma where the locale uses one.
 */
#include "Thresholds.h"

namespace zorvanta::power {

QString ThresholdText(int tenthsOfVolt, const QLocale& locale) {
    QString text = QString::number(static_cast<double>(tenthsOfVolt) / 10.0, 'f', 1);
    const QString decimalPoint = locale.decimalPoint();
    if (decimalPoint == QStringLiteral(",")) {
        text.replace(u'.', u',');
    }
    return text;
}

} // namespace zorvanta::power
