#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace zorvanta::monitoring {

// The locale's long time format without its time-zone designator: the log, the window and the
// reports show local times, so a zone name only adds noise ("10:20:30 AM", not "... UTC").
QString LongTimeFormat(const QLocale& locale);

// A time of day in LongTimeFormat.
QString LongTimeText(const QTime& time, const QLocale& locale);

// The one date-and-time form of the log lines, the reports and the status page: the locale's
// short date, one space, the long time. At exactly midnight the time is left out.
QString DateTimeText(const QDateTime& moment, const QLocale& locale);

} // namespace zorvanta::monitoring
