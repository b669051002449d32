#include "LogFormat.h"

namespace zorvanta::app {

QString LongTimeFormat(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString withoutZone;
    bool quoted = false;
    for (const QChar character : format) {
        if (character == u'\'') {
            quoted = !quoted;
        }
        if (quoted || character != u't') {
            withoutZone.append(character);
        }
    }
    return withoutZone.simplified();
}

QString LongTimeText(const QTime& time, const QLocale& locale) {
    return locale.toString(time, LongTimeFormat(locale));
}

QString FormatLogLine(const QDateTime& moment, const QLocale& locale, const QString& message) {
    QString line = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time() != QTime(0, 0)) {
        line += u' ' + LongTimeText(moment.time(), locale);
    }
    return line + u' ' + message;
}

QString LogFileName(const QDateTime& moment) {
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
