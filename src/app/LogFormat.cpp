/*
 * Builds the text of log lines, a time-stamped name for a saved log and the bytes to write into
 * it; no state is kept between calls.
 */
#include "LogFormat.h"

#include "DateTimeText.h"

namespace zorvanta::app {

QString FormatLogLine(const QDateTime& moment, const QLocale& locale, const QString& message) {
    return monitoring::DateTimeText(moment, locale) + u' ' + message;
}

QString LogFileName(const QDateTime& moment) {
    // The milliseconds keep two names made within the same second apart.
    return QStringLiteral("Log_") + moment.toString(QStringLiteral("yyMMddHHmmsszzz")) +
           QStringLiteral(".txt");
}

QByteArray LogFileContents(const QStringList& lines) {
    QByteArray contents;
    for (const QString& line : lines) {
        contents += line.toUtf8();
        contents += "\r\n";
    }
    return contents;
}

} // namespace zorvanta::app
