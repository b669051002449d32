#include "NutVariables.h"

#include "ReplyFormats.h"

#include <optional>

namespace zorvanta::nut {
namespace {

std::optional<long double> readingNumber(const QString& text) {
    return monitoring::ReadNumber(text.toStdString());
}

// NUT values are plain numbers with a dot; the UPS's own digits are kept as they came.
QString numberText(const QString& reading) {
    QString text = reading.trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return text;
}

QString regulationWord(const notify::UpsReadings& readings) {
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

QString NutStatus(const notify::ReadingsSnapshot& snapshot, bool forcedShutdown) {
    const auto& flags = snapshot.Readings.StatusFlags;
    const bool onBattery = flags[0] || flags[5];
    const bool shutdownActive = flags[6];
    QStringList words;
    if (forcedShutdown) {
        words << QStringLiteral("FSD");
    }
    if (onBattery) {
        words << QStringLiteral("OB");
    } else if (shutdownActive) {
        words << QStringLiteral("OFF");
    } else {
        words << QStringLiteral("OL");
    }
    if (flags[1]) {
        words << QStringLiteral("LB");
    }
    if (flags[2]) {
        if (const QString word = regulationWord(snapshot.Readings); !word.isEmpty()) {
            words << word;
        }
    }
    if (flags[5]) {
        words << QStringLiteral("CAL");
    }
    return words.join(QLatin1Char(' '));
}

std::vector<NutVariable> NutVariables(const notify::ReadingsSnapshot& snapshot,
                                      bool forcedShutdown) {
    const notify::UpsReadings& readings = snapshot.Readings;
    std::vector<NutVariable> variables;
    const auto addText = [&variables](const char* name, const QString& value) {
        if (!value.trimmed().isEmpty()) {
            variables.push_back({QString::fromLatin1(name), value.trimmed()});
        }
    };
    const auto addNumber = [&variables](const char* name, const QString& reading) {
        if (readingNumber(reading)) {
            variables.push_back({QString::fromLatin1(name), numberText(reading)});
        }
    };

    addNumber("battery.charge", readings.BatteryCharge);
    addNumber("battery.voltage", readings.BatteryVoltage);
    if (snapshot.NominalBatteryVoltage > 0.0) {
        variables.push_back({QStringLiteral("battery.voltage.nominal"),
                             QString::number(snapshot.NominalBatteryVoltage)});
    }
    addText("device.mfr", snapshot.Manufacturer);
    addText("device.model", snapshot.Model);
    variables.push_back({QStringLiteral("device.type"), QStringLiteral("ups")});
    variables.push_back({QStringLiteral("driver.name"), QStringLiteral("zorvanta")});
    addNumber("input.frequency", readings.InputFrequency);
    addNumber("input.voltage", readings.InputVoltage);
    addNumber("input.voltage.fault", readings.InputFaultVoltage);
    addNumber("output.voltage", readings.OutputVoltage);
    variables.push_back({QStringLiteral("ups.beeper.status"), readings.StatusFlags[7]
                                                                  ? QStringLiteral("enabled")
                                                                  : QStringLiteral("disabled")});
    addText("ups.firmware", snapshot.Version);
    addNumber("ups.load", readings.OutputCurrent);
    variables.push_back({QStringLiteral("ups.status"), NutStatus(snapshot, forcedShutdown)});
    addNumber("ups.temperature", readings.Temperature);
    return variables;
}

} // namespace zorvanta::nut
