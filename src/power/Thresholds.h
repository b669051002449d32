#pragma once

#include <QLocale>
#include <QString>

namespace zorvanta::power {

// A battery threshold is a whole number of tenths of a volt; it is shown in volts with one
// decimal: 97 gives 9.7, 1110 gives 111.0. The program reads these texts back as numbers, so
// the digits are always ASCII (a locale with its own digits would make them unreadable); the
// decimal point is the locale's when it is "." or ",", else ".".
QString ThresholdText(int tenthsOfVolt, const QLocale& locale);

} // namespace zorvanta::power
