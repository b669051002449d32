/*
 * Turns the text fields of one monitoring snapshot into numbers for the history. A failed poll or
 * an invalid time yields no reading at all, while a field that does not parse leaves just its own
 * value empty.
 */
#include "SnapshotReading.h"

#include "ReplyFormats.h"

#include <cmath>

namespace zorvanta::history {

namespace {

std::optional<double> numberOf(const QString& text) {
    const auto number = monitoring::ReadNumber(text.toStdString());
    // Infinity and NaN count as no value, so they never reach the stored readings.
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    return static_cast<double>(*number);
}

// The load is a whole percentage ("037"); a fraction, should a UPS send one, goes to the
// nearest whole number.
std::optional<int> wholeNumberOf(const QString& text) {
    const auto number = numberOf(text);
    // The bound keeps the cast to int defined: 1e9 fits in 32 bits, and larger magnitudes are
    // dropped rather than overflow. A text of "36.6" becomes 37.
    if (!number || std::fabs(*number) > 1e9) {
        return std::nullopt;
    }
    return static_cast<int>(std::nearbyint(*number));
}

} // namespace

std::optional<HistoryReading> ReadingFromSnapshot(const monitoring::ReadingsSnapshot& snapshot) {
    if (!snapshot.LastPollSucceeded || !snapshot.ReadingTime.isValid()) {
        return std::nullopt;
    }
    const monitoring::UpsReadings& readings = snapshot.Readings;
    HistoryReading reading;
    reading.time = snapshot.ReadingTime.toSecsSinceEpoch();
    reading.inputVoltage = numberOf(readings.InputVoltage);
    reading.inputFaultVoltage = numberOf(readings.InputFaultVoltage);
    reading.outputVoltage = numberOf(readings.OutputVoltage);
    // The load percentage comes from the field called OutputCurrent.
    reading.loadPercent = wholeNumberOf(readings.OutputCurrent);
    reading.inputFrequency = numberOf(readings.InputFrequency);
    reading.batteryVoltage = numberOf(readings.BatteryVoltage);
    reading.temperature = numberOf(readings.Temperature);
    reading.batteryCharge = numberOf(readings.BatteryCharge);
    // Without status bits, flags keeps its default instead of becoming an empty string.
    if (!readings.StatusBits.isEmpty()) {
        reading.flags = readings.StatusBits.toStdString();
    }
    reading.powerFail = readings.PowerFail();
    return reading;
}

} // namespace zorvanta::history
