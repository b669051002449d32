#include "NutReadings.h"

#include <QStringList>
#include <array>
#include <cmath>

namespace zorvanta::links {

namespace {

std::optional<QString> valueOf(const NutVariableMap& variables, const char* name) {
    const auto found = variables.find(QString::fromLatin1(name));
    if (found == variables.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The values a reading may take: what a field of the UPS's own status reply can carry. A value
// beyond them (1e39, or 1e400, which is no finite number in double precision) is no reading.
struct ReadingRange {
    const char* name;
    long double lowest;
    long double highest;
};

constexpr long double kMostVolts = 999.9L;

// The value as the server sent it when it reads as a finite number within its range: what goes
// into a status field is a sound number or nothing.
std::optional<std::string> numberText(const NutVariableMap& variables, const ReadingRange& range) {
    const std::optional<QString> value = valueOf(variables, range.name);
    if (!value) {
        return std::nullopt;
    }
    const std::string text = value->trimmed().toStdString();
    const std::optional<long double> number = monitoring::ReadNumber(text);
    if (!number || !std::isfinite(static_cast<double>(*number)) || *number < range.lowest ||
        *number > range.highest) {
        return std::nullopt;
    }
    return text;
}

} // namespace

monitoring::RemoteStatus ReadNutStatus(const NutVariableMap& variables) {
    using monitoring::StatusFlag;
    monitoring::RemoteStatus status;
    // In the order of the status reply's fields; the load may pass 100 % in an overload.
    static constexpr std::array<ReadingRange, monitoring::kRemoteReadingCount> kReadings{{
        {"input.voltage", 0, kMostVolts},
        {"input.voltage.fault", 0, kMostVolts},
        {"output.voltage", 0, kMostVolts},
        {"ups.load", 0, 999},
        {"input.frequency", 0, 99.9L},
        {"battery.voltage", 0, kMostVolts},
        {"ups.temperature", -99.9L, 999.9L},
    }};
    for (std::size_t index = 0; index < kReadings.size(); ++index) {
        status.Readings[index] = numberText(variables, kReadings[index]);
    }
    // A UPS that keeps no separate fault voltage has seen none beyond the input voltage.
    if (!status.Readings[1]) {
        status.Readings[1] = status.Readings[0];
    }
    if (const auto charge = numberText(variables, {"battery.charge", 0, 100})) {
        status.BatteryCharge = monitoring::ReadNumber(*charge);
    }

    const QStringList words = valueOf(variables, "ups.status")
                                  .value_or(QString())
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto has = [&words](const char* word) {
        return words.contains(QLatin1String(word));
    };
    const auto set = [&status](StatusFlag flag, bool value) {
        status.Flags[static_cast<std::size_t>(flag) - 1] = value;
    };
    const auto valueIs = [&variables](const char* name, const char* expected) {
        return valueOf(variables, name)
                   .value_or(QString())
                   .compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
    };
    set(StatusFlag::UtilityFail, has("OB"));
    set(StatusFlag::BatteryLow, has("LB"));
    set(StatusFlag::AvrActive, has("BOOST") || has("TRIM"));
    set(StatusFlag::UpsFailed,
        has("ALARM") || valueOf(variables, "ups.test.result")
                            .value_or(QString())
                            .contains(QLatin1String("failed"), Qt::CaseInsensitive));
    set(StatusFlag::StandbyType, valueIs("ups.type", "offline"));
    set(StatusFlag::TestInProgress, has("CAL"));
    set(StatusFlag::ShutdownActive, has("FSD"));
    set(StatusFlag::BeeperOn, valueIs("ups.beeper.status", "enabled"));
    return status;
}

std::optional<long double> ReadNutNominalBatteryVoltage(const NutVariableMap& variables) {
    const auto text = numberText(variables, {"battery.voltage.nominal", 1, kMostVolts});
    return text ? monitoring::ReadNumber(*text) : std::nullopt;
}

bool HasNutStatus(const NutVariableMap& variables) {
    return variables.contains(QStringLiteral("ups.status"));
}

monitoring::TUPSInformation ReadNutInformation(const NutVariableMap& variables) {
    const auto text = [&variables](const char* name) {
        return valueOf(variables, name).value_or(QString()).toStdString();
    };
    return {text("device.mfr"), text("device.model"), text("ups.firmware")};
}

} // namespace zorvanta::links
