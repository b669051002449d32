#include "Thresholds.h"

namespace zorvanta::power {

QString ThresholdText(int tenthsOfVolt, const QLocale& locale) {
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(static_cast<double>(tenthsOfVolt) / 10.0, 'f', 1);
}

} // namespace zorvanta::power
