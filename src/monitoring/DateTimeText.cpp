/*
 * Builds date and time texts from the locale's own formats, each function using the one before it.
 */
#include "DateTimeText.h"

namespace zorvanta::monitoring {

QString LongTimeFormat(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString withoutZone;
    bool quoted = false;
    for (const QChar character : format) {
        // A 't' inside quotes is literal text and stays; a doubled quote flips the flag twice and
        // changes nothing.
        if (character == u'\'') {
            quoted = !quoted;
        }
        if (quoted || character != u't') {
            withoutZone.append(character);
        }
    }
    // Removes the blank the zone leaves behind: "h:mm:ss AP t" ends as "h:mm:ss AP".
    return withoutZone.simplified();
}

QString LongTimeText(const QTime& time, const QLocale& locale) {
    return locale.toString(time, LongTimeFormat(locale));
}

QString DateTimeText(const QDateTime& moment, const QLocale& locale) {
    QString text = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time() != QTime(0, 0)) {
        text += u' ' + LongTimeText(moment.time(), locale);
    }
    return text;
}

} // namespace zorvanta::monitoring
