#include "MetricsText.h"

#include "ReplyFormats.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>
#include <vector>

namespace zorvanta::notify {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// The pointer to member lets one loop read differently named fields of UpsReadings, so a new gauge
// of this kind needs only a new table row.
struct ReadingGauge {
    QString monitoring::UpsReadings::*Value;
    const char* Name;
    const char* Help;
    // From the unit the UPS sends (a percentage for the ratios) to the metric's base unit.
    double Divisor;
};

// OutputCurrent holds the load in percent, hence its metric name and divisor: a reading of "45"
// becomes 45 / 100 = 0.45. BatteryCharge is scaled the same way.
constexpr ReadingGauge kReadingGauges[] = {
    {&monitoring::UpsReadings::InputVoltage, "zorvanta_input_voltage_volts",
     "Input voltage of the UPS.", 1.0},
    {&monitoring::UpsReadings::InputFaultVoltage, "zorvanta_input_fault_voltage_volts",
     "Input fault voltage of the UPS.", 1.0},
    {&monitoring::UpsReadings::OutputVoltage, "zorvanta_output_voltage_volts",
     "Output voltage of the UPS.", 1.0},
    {&monitoring::UpsReadings::OutputCurrent, "zorvanta_load_ratio",
     "Load of the UPS as a fraction of its rated load (1 is full load).", 100.0},
    {&monitoring::UpsReadings::InputFrequency, "zorvanta_input_frequency_hertz",
     "Input frequency of the UPS.", 1.0},
    {&monitoring::UpsReadings::BatteryVoltage, "zorvanta_battery_voltage_volts",
     "Battery voltage of the UPS.", 1.0},
    {&monitoring::UpsReadings::Temperature, "zorvanta_temperature_celsius",
     "Temperature of the UPS; absent when the UPS gives none.", 1.0},
    {&monitoring::UpsReadings::BatteryCharge, "zorvanta_battery_charge_ratio",
     "Battery charge as a fraction of a full battery (1 is full).", 100.0},
};

// In the order of the status bits.
constexpr const char* kStatusFlags[] = {
    "utility_fail",     "battery_low",     "avr",       "ups_failed", "standby",
    "test_in_progress", "shutdown_active", "beeper_on",
};
// A name's position is its index into StatusFlags. This check catches a name too many or too few,
// but not two names in the wrong order.
static_assert(std::size(kStatusFlags) ==
              std::tuple_size_v<decltype(monitoring::UpsReadings::StatusFlags)>);

// The UPS's text as a finite number; texts such as "--.-" are none.
std::optional<double> numberOf(const QString& text) {
    const auto number = monitoring::ReadNumber(text.toStdString());
    if (!number) {
        return std::nullopt;
    }
    const auto value = static_cast<double>(*number);
    // Infinity and NaN count as no reading, like text that does not parse.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

ClientMetric gaugeSample(double value, std::vector<ClientMetric::Label> labels = {}) {
    ClientMetric sample;
    sample.label = std::move(labels);
    sample.gauge.value = value;
    return sample;
}

MetricFamily gauge(const char* name, const char* help, std::vector<ClientMetric> samples) {
    return MetricFamily{name, help, MetricType::Gauge, std::move(samples)};
}

// The count becomes a double, which holds whole numbers exactly up to 2^53.
MetricFamily counter(const char* name, const char* help, std::int64_t value) {
    ClientMetric sample;
    sample.counter.value = static_cast<double>(value);
    return MetricFamily{name, help, MetricType::Counter, {sample}};
}

} // namespace

std::string BuildMetricsText(const monitoring::ReadingsSnapshot& snapshot) {
    const bool answering = snapshot.UpsAnswers();
    const monitoring::UpsReadings& readings = snapshot.Readings;
    std::vector<MetricFamily> families;
    if (answering) {
        for (const ReadingGauge& reading : kReadingGauges) {
            if (const auto value = numberOf(readings.*reading.Value)) {
                families.push_back(
                    gauge(reading.Name, reading.Help, {gaugeSample(*value / reading.Divisor)}));
            }
        }
        if (!readings.StatusBits.isEmpty()) {
            std::vector<ClientMetric> flags;
            for (std::size_t bit = 0; bit < std::size(kStatusFlags); ++bit) {
                flags.push_back(gaugeSample(readings.StatusFlags[bit] ? 1.0 : 0.0,
                                            {{"flag", kStatusFlags[bit]}}));
            }
            families.push_back(gauge("zorvanta_status",
                                     "Status bits of the UPS, 1 when set, by flag.",
                                     std::move(flags)));
        }
        if (snapshot.RuntimeSeconds) {
            families.push_back(gauge(
                "zorvanta_battery_runtime_seconds",
                "Estimated time left on battery until battery low, learned from past outages.",
                {gaugeSample(static_cast<double>(*snapshot.RuntimeSeconds))}));
        }
    }
    families.push_back(gauge("zorvanta_ups_answering",
                             "1 while a UPS is linked and answers the polls, 0 otherwise.",
                             {gaugeSample(answering ? 1.0 : 0.0)}));
    if (snapshot.LastGoodReadingTime.isValid()) {
        families.push_back(gauge(
            "zorvanta_last_reading_timestamp_seconds",
            "Unix time of the last poll the UPS answered.",
            {gaugeSample(static_cast<double>(snapshot.LastGoodReadingTime.toMSecsSinceEpoch()) /
                         1000.0)}));
    }
    if (snapshot.BatteryHealth) {
        families.push_back(gauge("zorvanta_battery_health_ratio",
                                 "Capacity of the battery now against new (1 is unchanged), "
                                 "learned from past outages.",
                                 {gaugeSample(*snapshot.BatteryHealth)}));
    }
    if (snapshot.Outages) {
        families.push_back(counter("zorvanta_outages_total",
                                   "Power failures in the history, the one in progress included.",
                                   snapshot.Outages->Count));
        families.push_back(counter("zorvanta_on_battery_seconds_total",
                                   "Seconds on battery over the outages in the history.",
                                   snapshot.Outages->OnBatterySeconds));
    }
    return prometheus::TextSerializer().Serialize(families);
}

} // namespace zorvanta::notify
