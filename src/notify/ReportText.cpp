/*
 * Writes the plain texts that are sent out: a full status report and a short event notice. Both
 * give a subject and a body with CR LF line ends, and both name the device through DeviceLine.
 * Readings pass through OnOneLine on the way, so a device's value cannot add lines. No state is
 * kept, and the caller supplies the time and locale.
 */
#include "ReportText.h"

#include "DateTimeText.h"

#include <QStringList>

namespace zorvanta::notify {

namespace {

const QString kLineEnd = QStringLiteral("\r\n");

// A value stays on its own line: a line break (or any other control character) inside a
// value, for example in a device's product string, is dropped rather than starting a line of
// its own in a mail or a message.
QString OnOneLine(const QString& value) {
    QString kept;
    kept.reserve(value.size());
    // Tabs go as well as line breaks, and nothing is put in their place: "UPS\r\n1" becomes
    // "UPS1".
    for (const QChar character : value) {
        if (character.category() != QChar::Other_Control) {
            kept.append(character);
        }
    }
    return kept;
}

// A remote UPS is named by its text alone; the USB identifiers are used only when RemoteUps is
// empty.
QString DeviceLine(const monitoring::UpsReadings& readings) {
    if (!readings.RemoteUps.isEmpty()) {
        return QStringLiteral("Remote UPS: ") + OnOneLine(readings.RemoteUps);
    }
    return QStringLiteral("VID: 0x") + OnOneLine(readings.VID) + QStringLiteral(" PID: 0x") +
           OnOneLine(readings.PID) + QStringLiteral(" Product: ") + OnOneLine(readings.Product);
}

} // namespace

ReportText BuildStatusReport(const monitoring::UpsReadings& readings, const QDateTime& moment,
                             const QLocale& locale) {
    const QString title = QStringLiteral("Report - ") + monitoring::DateTimeText(moment, locale);
    // The unit brings its own leading space, so "230.0" gives "I/P Voltage = 230.0 V". The degree
    // sign is why the text is read as UTF-8.
    const auto valueLine = [](const char* label, const QString& value, const char* unit) {
        return QString::fromUtf8(label) + OnOneLine(value) + QString::fromUtf8(unit);
    };
    QStringList lines{
        title,
        DeviceLine(readings),
        valueLine("I/P Voltage = ", readings.InputVoltage, " V"),
        valueLine("I/P Fault Voltage = ", readings.InputFaultVoltage, " V"),
        valueLine("O/P Voltage = ", readings.OutputVoltage, " V"),
        valueLine("O/P Current = ", readings.OutputCurrent, " %"),
        valueLine("I/P Frequency = ", readings.InputFrequency, " Hz"),
        valueLine("Battery Voltage = ", readings.BatteryVoltage, " V"),
        valueLine("Temperature = ", readings.Temperature, " \u00B0C"),
        valueLine("UPS Status = ", readings.StatusBits, ""),
    };
    if (readings.PowerFail()) {
        lines << QStringLiteral("Power fail");
    }
    if (readings.BatteryLow()) {
        lines << QStringLiteral("Battery Low");
    }
    if (readings.AvrOn()) {
        lines << QStringLiteral("AVR On");
    }
    if (readings.UpsFailed()) {
        lines << QStringLiteral("UPS failed");
    }
    // join puts line ends only between lines, so the last line needs its own.
    return ReportText{title, lines.join(kLineEnd) + kLineEnd};
}

// The body starts with kind, which is what IsWarningBody looks for when a LAN message picks its
// icon. The time is in the body's first line but not in the subject.
ReportText BuildEventNotice(const QString& kind, const QString& eventText,
                            const QDateTime& eventTime, const monitoring::UpsReadings& readings,
                            const QLocale& locale) {
    const QString subject = kind + QStringLiteral(" - ") + eventText;
    const QString firstLine = kind + QStringLiteral(" - ") +
                              monitoring::DateTimeText(eventTime, locale) + u' ' + eventText;
    return ReportText{subject, firstLine + kLineEnd + DeviceLine(readings) + kLineEnd};
}

} // namespace zorvanta::notify
