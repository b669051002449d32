/*
 * Turns one snapshot of UPS readings into the name and value pairs served to NUT clients.
 * NutVariables appends them one by one, so its statement order is the list order, and it calls
 * NutStatus for the status words. Readings are parsed only to test that they are numbers and to
 * compare voltages; what goes out is their own text. No state is kept between calls.
 */
#include "NutVariables.h"

#include "ReplyFormats.h"

#include <algorithm>
#include <optional>

namespace zorvanta::nut {
namespace {

// The widths of the manufacturer, model and version in the UPS's information reply.
constexpr int kManufacturerWidth = 15;
constexpr int kModelWidth = 10;
constexpr int kVersionWidth = 10;
// The longest status word list: "FSD OB LB BYPASS CAL".
constexpr int kLongestStatus = 20;

std::optional<long double> readingNumber(const QString& text) {
    return monitoring::ReadNumber(text.toStdString());
}

// NUT values are plain numbers with a dot; the UPS's own digits are kept as they came.
QString numberText(const QString& reading) {
    // Works on the text rather than on the parsed number, so digits survive: "054,0" goes out as
    // "054.0", not as "54".
    QString text = reading.trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return text;
}

// Compares the parsed voltages: 210 in and 230 out give BOOST, 240 in and 230 out give TRIM, and
// equal values give BYPASS. An empty result means that a voltage was unreadable, and NutStatus
// then adds no word.
QString regulationWord(const monitoring::UpsReadings& readings) {
    const auto input = readingNumber(readings.InputVoltage);
    const auto output = readingNumber(readings.OutputVoltage);
    if (!input || !output) {
        return {};
    }
    if (*input < *output) {
        return QStringLiteral("BOOST");
    }
    if (*input > *output) {
        return QStringLiteral("TRIM");
    }
    return QStringLiteral("BYPASS");
}

} // namespace

QString NutStatus(const monitoring::ReadingsSnapshot& snapshot, bool forcedShutdown) {
    const monitoring::UpsReadings& readings = snapshot.Readings;
    const bool shutdownActive = readings.StatusFlags[6];
    const bool testInProgress = readings.StatusFlags[5];
    QStringList words;
    // Either cause, or both together, adds a single FSD.
    if (forcedShutdown || shutdownActive) {
        words << QStringLiteral("FSD");
    }
    // One of the two words is added on every call, so the status is never empty.
    words << (readings.PowerFail() ? QStringLiteral("OB") : QStringLiteral("OL"));
    if (readings.BatteryLow()) {
        words << QStringLiteral("LB");
    }
    if (readings.AvrOn()) {
        if (const QString word = regulationWord(readings); !word.isEmpty()) {
            words << word;
        }
    }
    if (testInProgress) {
        words << QStringLiteral("CAL");
    }
    return words.join(QLatin1Char(' '));
}

std::vector<NutVariable> NutVariables(const monitoring::ReadingsSnapshot& snapshot,
                                      bool forcedShutdown) {
    const monitoring::UpsReadings& readings = snapshot.Readings;
    std::vector<NutVariable> variables;
    // The maximum grows with the value, counted in UTF-8 bytes: a 12-byte model gets 12 instead of
    // 10. Text that is blank after trimming adds no variable.
    const auto addText = [&variables](const char* name, const QString& value, int maxLength) {
        const QString text = value.trimmed();
        if (!text.isEmpty()) {
            // A text from another source than the information reply may be longer.
            variables.push_back({QString::fromLatin1(name), text,
                                 std::max(maxLength, static_cast<int>(text.toUtf8().size()))});
        }
    };
    // The parse is only a gate: a reading that is no number is left out. MaxTextLength stays 0,
    // which marks the variable as a number.
    const auto addNumber = [&variables](const char* name, const QString& reading) {
        if (readingNumber(reading)) {
            variables.push_back({QString::fromLatin1(name), numberText(reading)});
        }
    };

    addNumber("battery.charge", readings.BatteryCharge);
    // Learned from this machine's own outages; the UPS itself reports none.
    if (snapshot.RuntimeSeconds) {
        variables.push_back(
            {QStringLiteral("battery.runtime"), QString::number(*snapshot.RuntimeSeconds)});
        // Nested on purpose: the low limit is listed only beside a known runtime, and only when
        // above zero.
        if (snapshot.RuntimeLowSeconds > 0) {
            variables.push_back({QStringLiteral("battery.runtime.low"),
                                 QString::number(snapshot.RuntimeLowSeconds)});
        }
    }
    addNumber("battery.voltage", readings.BatteryVoltage);
    if (snapshot.NominalBatteryVoltage > 0.0) {
        variables.push_back({QStringLiteral("battery.voltage.nominal"),
                             QString::number(snapshot.NominalBatteryVoltage)});
    }
    addText("device.mfr", snapshot.Manufacturer, kManufacturerWidth);
    addText("device.model", snapshot.Model, kModelWidth);
    // Fixed texts carry their own length as the maximum, here 3 for "ups"; a changed text needs a
    // changed number.
    variables.push_back({QStringLiteral("device.type"), QStringLiteral("ups"), 3});
    variables.push_back({QStringLiteral("driver.name"), QStringLiteral("zorvanta"), 8});
    addNumber("input.frequency", readings.InputFrequency);
    addNumber("input.voltage", readings.InputVoltage);
    addNumber("input.voltage.fault", readings.InputFaultVoltage);
    addNumber("output.voltage", readings.OutputVoltage);
    // The maximum of 8 is the length of "disabled", the longer of the two words.
    variables.push_back(
        {QStringLiteral("ups.beeper.status"),
         readings.StatusFlags[7] ? QStringLiteral("enabled") : QStringLiteral("disabled"), 8});
    addText("ups.firmware", snapshot.Version, kVersionWidth);
    addNumber("ups.load", readings.OutputCurrent);
    variables.push_back(
        {QStringLiteral("ups.status"), NutStatus(snapshot, forcedShutdown), kLongestStatus});
    addNumber("ups.temperature", readings.Temperature);
    return variables;
}

} // namespace zorvanta::nut
