/*
 * Turns the variables a NUT server listed into the status and information records the monitoring
 * code works with. Values are fetched through valueOf, which keeps an absent variable apart from
 * an empty one; the readings and the charge also pass numberText, which drops text that is no
 * number. Most flags come from the blank-separated words of ups.status, the rest from single
 * variables. Nothing is kept between calls, and the map is only read.
 */
#include "NutReadings.h"

#include <QStringList>
#include <array>

namespace zorvanta::links {

namespace {

std::optional<QString> valueOf(const NutVariableMap& variables, const char* name) {
    const auto found = variables.find(QString::fromLatin1(name));
    if (found == variables.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The value as the server sent it when it reads as a number: what goes into a status field
// is a number or nothing.
std::optional<std::string> numberText(const NutVariableMap& variables, const char* name) {
    // ReadNumber only judges the trimmed text; the text itself is returned, so " 230.0 " becomes
    // "230.0" with its last zero kept.
    const std::optional<QString> value = valueOf(variables, name);
    if (!value) {
        return std::nullopt;
    }
    const std::string text = value->trimmed().toStdString();
    if (!monitoring::ReadNumber(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace

monitoring::RemoteStatus ReadNutStatus(const NutVariableMap& variables) {
    using monitoring::StatusFlag;
    monitoring::RemoteStatus status;
    // The order is that of the slots in Readings: the fallback below counts on index 0 being the
    // input voltage and index 1 the fault voltage.
    static constexpr std::array<const char*, monitoring::kRemoteReadingCount> kReadingNames{
        "input.voltage",   "input.voltage.fault", "output.voltage",  "ups.load",
        "input.frequency", "battery.voltage",     "ups.temperature",
    };
    for (std::size_t index = 0; index < kReadingNames.size(); ++index) {
        status.Readings[index] = numberText(variables, kReadingNames[index]);
    }
    // A UPS that keeps no separate fault voltage has seen none beyond the input voltage.
    if (!status.Readings[1]) {
        status.Readings[1] = status.Readings[0];
    }
    if (const auto charge = numberText(variables, "battery.charge")) {
        status.BatteryCharge = monitoring::ReadNumber(*charge);
    }

    // "OB  LB" gives OB and LB, the second blank skipped. Whole words are compared, case included,
    // so OB within a longer word sets nothing.
    const QStringList words = valueOf(variables, "ups.status")
                                  .value_or(QString())
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto has = [&words](const char* word) {
        return words.contains(QLatin1String(word));
    };
    const auto set = [&status](StatusFlag flag, bool value) {
        // Flags are numbered from 1 but stored from 0: the flag of value 1 lands in slot 0.
        status.Flags[static_cast<std::size_t>(flag) - 1] = value;
    };
    // An absent variable compares as empty text and so leaves its flag off.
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
