#pragma once

#include <QLocale>
#include <QString>

namespace zorvanta::power {

// A battery threshold is a whole number of tenths of a volt; it is shown in volts with one
// decimal, in the locale's notation: 97 gives 9.7, 1110 gives 111.0.
QString ThresholdText(int tenthsOfVolt, const QLocale& locale);

} // namespace zorvanta::power
