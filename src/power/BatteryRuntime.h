#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorvanta::power {

// One reading of the UPS while its battery carries the load.
struct DischargeReading {
    std::int64_t time = 0; // unix seconds
    double loadPercent = 0.0;
    std::optional<double> batteryVoltage;
    bool batteryLow = false;
};

// One stretch on battery (an outage, or a test until battery low) with its readings in time
// order.
struct Discharge {
    std::int64_t started = 0;
    std::int64_t ended = 0;
    std::vector<DischargeReading> readings;
};

// What the recorded discharges teach about the battery. From full to battery low at a steady
// load L (percent) takes T(L) = fullLoadSeconds * (L / 100)^-exponent; under load the battery
// voltage lies near restVolts - sagVolts * L / 100 - voltsPerFullLoadSecond * E, E being the
// full-load seconds drawn so far (each second at load L counts (L / 100)^exponent).
struct BatteryLaw {
    double fullLoadSeconds = 0.0; // the battery as it is now
    double exponent = 1.2;
    double voltsPerFullLoadSecond = 0.0; // 0 when the readings gave no voltage slope
    double restVolts = 0.0;
    double sagVolts = 0.0;
    // The voltage drop from full to battery low, load aside.
    double depthVolts = 0.0;
    // The full-load seconds of the first discharges learned from: the battery as it was new.
    double fullLoadSecondsNew = 0.0;
    double nominalVolts = 12.0;
    int discharges = 0;
    bool reachedBatteryLow = false;

    // From full to battery low at a steady load.
    double SecondsToBatteryLow(double loadPercent) const;
    // Capacity now against new, 1 for an unchanged battery.
    double HealthRatio() const;
};

struct LearningOptions {
    double nominalVolts = 12.0;
    // Discharges before this time belong to an earlier battery.
    std::optional<std::int64_t> batteryInstalled;
};

// A discharge that starts less than this after the previous one ended finds the battery not yet
// full again; it is left out of the learning.
inline constexpr std::int64_t kRechargeSeconds = 8 * 3600;
// Loads below this count as this: the law says nothing sensible about an idle UPS.
inline constexpr double kLowestLoadPercent = 5.0;

// Learns the law from the discharges (in any order); empty when none of them teaches enough:
// none reached battery low, and in none did the voltage fall by 0.2 V per 12 V.
std::optional<BatteryLaw> LearnBatteryLaw(std::vector<Discharge> discharges,
                                          const LearningOptions& options);

// Follows the outage in progress poll by poll and estimates the time left until battery low
// from the law, the full-load seconds drawn so far and the battery voltage under load.
class OutageRuntime {
public:
    // A new outage from `time` on: what the last one drew is forgotten.
    void Start(std::int64_t time);
    void Add(const DischargeReading& reading);
    void Stop() { active_ = false; }
    bool Active() const { return active_; }

    // Seconds left until battery low; 0 once the UPS reports it.
    std::optional<int> SecondsLeft(const BatteryLaw& law) const;

private:
    bool active_ = false;
    std::int64_t started_ = 0;
    std::vector<DischargeReading> readings_;
};

// The estimate on mains: a full battery at the present load.
std::optional<int> SecondsOnMains(const std::optional<BatteryLaw>& law, double loadPercent);

// Follows a battery test the UPS was told to run, poll by poll, to its end: the poll after
// which the UPS no longer shows "Test in Progress". A UPS that never shows it is taken to
// have run the short test for its 10 seconds, and not to have started a test until low.
class BatteryTestWatch {
public:
    enum class Kind { Short, UntilLow };
    struct Result {
        Kind kind = Kind::Short;
        std::int64_t started = 0;
        std::int64_t ended = 0;
        std::optional<double> voltsBefore;
        std::optional<double> lowestVolts;
        std::optional<double> meanLoadPercent;
    };

    // The test was sent at `time`; the last poll before it read `voltsBefore`.
    void Start(Kind kind, std::int64_t time, std::optional<double> voltsBefore);
    // One poll; the test's result once it has ended.
    std::optional<Result> Reading(std::int64_t time, std::optional<double> volts,
                                  std::optional<double> loadPercent, bool testInProgress);
    bool Running() const { return running_; }

private:
    bool running_ = false;
    bool seenInProgress_ = false;
    Result result_;
    double loadSum_ = 0.0;
    int loadCount_ = 0;
};

// The battery's health warning, given once below 80 % of new and again at each further 5 %.
// `lastWarnedPercent` is the percentage of the last warning (none yet: empty). Returns the
// percentage to warn at now, or empty.
std::optional<int> HealthWarningDue(double healthRatio, std::optional<int> lastWarnedPercent);
// "Battery capacity 74 % of new: consider replacing the battery"
QString HealthWarningText(int percent);

// The battery test's log line: "Battery test: 13.6 V -> 12.9 V at 30 % load".
QString BatteryTestText(double voltsBefore, double lowestVolts, double loadPercent);
// The end of a test until battery low: "Test until battery low: 21 min 30 s, lowest battery
// voltage 10.8 V".
QString TestUntilLowText(std::int64_t seconds, std::optional<double> lowestVolts);

} // namespace zorvanta::power
