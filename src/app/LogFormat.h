#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace zorvanta::app {

// One log line: the date and time (DateTimeText), one space and the message.
QString FormatLogLine(const QDateTime& moment, const QLocale& locale, const QString& message);

// The name proposed when the log is saved: "Log_" + yyMMddHHmmsszzz + ".txt".
QString LogFileName(const QDateTime& moment);

// What a saved log file holds: every line followed by CR LF, in UTF-8. No lines, no bytes.
QByteArray LogFileContents(const QStringList& lines);

} // namespace zorvanta::app
