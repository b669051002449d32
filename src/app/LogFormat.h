#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace zorvanta::app {

// The locale's long time format without its time-zone designator: the log and the window
// show local times, so a zone name only adds noise ("10:20:30 AM" rather than
// "10:20:30 AM UTC").
QString LongTimeFormat(const QLocale& locale);

// A time of day in LongTimeFormat.
QString LongTimeText(const QTime& time, const QLocale& locale);

// One log line: the locale's short date, one space, the long time, one space and the
// message. At exactly midnight the time is left out: the date, one space, the message.
QString FormatLogLine(const QDateTime& moment, const QLocale& locale, const QString& message);

// The name proposed when the log is saved: "Log_" + yyMMddHHmmsszzz + ".txt".
QString LogFileName(const QDateTime& moment);

// What a saved log file holds: every line followed by CR LF, in UTF-8. No lines, no bytes.
QByteArray LogFileContents(const QStringList& lines);

} // namespace zorvanta::app
