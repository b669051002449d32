#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvanta::history {

// The numbers of one evaluated poll as the window shows them; empty where the UPS gave none
// (a "--.-" temperature, a charge of "...").
struct HistoryReading {
    std::int64_t time = 0; // unix seconds, UTC
    std::optional<double> inputVoltage;
    std::optional<double> inputFaultVoltage;
    std::optional<double> outputVoltage;
    std::optional<int> loadPercent;
    std::optional<double> inputFrequency;
    std::optional<double> batteryVoltage;
    std::optional<double> temperature;
    std::optional<double> batteryCharge;
    std::optional<std::string> flags; // the eight status bits as the UPS sent them
    bool powerFail = false;           // the first status bit: the mains have failed
};

// The drawn quantities, in the order of a bucket's series.
enum class Series : std::size_t {
    InputVoltage,
    InputFaultVoltage,
    OutputVoltage,
    LoadPercent,
    InputFrequency,
    BatteryVoltage,
    Temperature,
    BatteryCharge,
};
inline constexpr std::size_t kSeriesCount = 8;

struct SeriesSpan {
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
};

// The readings that fall into [start, end): per series the lowest, the highest and the mean
// value; empty where no reading of the bucket has the value.
struct ReadingBucket {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::array<std::optional<SeriesSpan>, kSeriesCount> series;

    const std::optional<SeriesSpan>& operator[](Series which) const {
        return series[static_cast<std::size_t>(which)];
    }
};

// What the power-fail sequence did during an outage.
enum class OutageAction { Shutdown, Hibernate, Suspend, Program };

struct OutageRecord {
    std::int64_t id = 0;
    std::int64_t started = 0;
    std::optional<std::int64_t> ended; // empty while the outage lasts
    std::optional<double> lowestBatteryVoltage;
    std::optional<double> lowestCharge;
    std::optional<std::string> action; // "Shutdown", "Hibernate", "Suspend" or "Program"
};

// A battery test as the UPS ran it: "10 s" (the short test) or "until low".
struct BatteryTestRecord {
    std::int64_t started = 0;
    std::int64_t ended = 0;
    std::string kind;
    std::optional<double> voltageBefore;
    std::optional<double> lowestVoltage;
    std::optional<double> loadPercent;
};
inline constexpr const char* kShortBatteryTest = "10 s";
inline constexpr const char* kBatteryTestUntilLow = "until low";

// One stretch on battery, an outage or a test until battery low, with the readings kept of it:
// each poll where the file still has them, else each minute's means at the middle of the
// minute (a minute's flags have every bit that any of its polls had).
struct DischargeRecord {
    std::int64_t started = 0;
    std::int64_t ended = 0;
    std::vector<HistoryReading> readings;
};

struct OutageTotals {
    std::int64_t count = 0;
    std::int64_t onBatterySeconds = 0; // the outage in progress counts up to now
};

} // namespace zorvanta::history
