#include "BatteryRuntime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace zorvanta::power {

namespace {

// The exponents tried, and what a sealed lead-acid battery typically has: the readings move
// the choice away from it only as far as they tell.
constexpr double kLowestExponent = 1.0;
constexpr double kHighestExponent = 1.6;
constexpr double kExponentStep = 0.005;
constexpr double kTypicalExponent = 1.2;
constexpr double kExponentSpread = 0.15;
// How far apart the full-load seconds of two discharges to battery low may lie by chance
// (relative), and a voltage reading around its line (volts per 12 V: the UPS reports tenths).
constexpr double kTimeSpread = 0.03;
constexpr double kVoltageSpread = 0.05;
// Per 12 V block: the open-circuit voltage from full to battery low, and the sag at full load,
// as sealed lead-acid batteries have them; used until the readings tell better.
constexpr double kTypicalDepthVolts = 1.1;
constexpr double kTypicalSagVolts = 0.8;
// Near its end a battery's voltage falls faster than the line: the readings of a discharge to
// battery low after this share of it are left out of the voltage line.
constexpr double kLinearShare = 0.7;
// A discharge's own voltage slope counts for its capacity only when its line falls this far
// (volts per 12 V).
constexpr double kCapacityDropVolts = 0.2;
// At an outage's start the voltage says the battery was not full only beyond this margin
// (volts per 12 V), and it is read over the outage's first minute.
constexpr double kVoltageMargin = 0.1;
constexpr std::int64_t kVoltageWindowSeconds = 60;
constexpr std::int64_t kLoadWindowSeconds = 30;
// Capacities averaged for "new" and for "now".
constexpr std::size_t kCapacitySamples = 2;

double loadShare(double loadPercent) {
    return std::max(loadPercent, kLowestLoadPercent) / 100.0;
}

// One discharge, ready for the fit: its readings up to the first battery low.
struct Prepared {
    std::int64_t started = 0;
    std::vector<double> seconds; // since the discharge began
    std::vector<double> load;    // share of full load
    std::vector<std::optional<double>> volts;
    // Index of the first reading with battery low, if any.
    std::optional<std::size_t> lowAt;
    double meanLoad = 0.0;
};

// The full-load seconds drawn up to each reading.
std::vector<double> drawn(const Prepared& discharge, double exponent) {
    std::vector<double> energy(discharge.seconds.size(), 0.0);
    // The first reading's load counts from the discharge's start: a minute row's reading stands
    // at the middle of its minute, after the outage began.
    if (!energy.empty()) {
        energy[0] = std::pow(discharge.load[0], exponent) * discharge.seconds[0];
    }
    for (std::size_t i = 1; i < energy.size(); ++i) {
        const double step = discharge.seconds[i] - discharge.seconds[i - 1];
        energy[i] = energy[i - 1] + std::pow(discharge.load[i - 1], exponent) * step;
    }
    return energy;
}

// Sums of one discharge's readings for a line V = c - s * E.
struct LineSums {
    double count = 0.0;
    double sumE = 0.0;
    double sumV = 0.0;
    double sumEE = 0.0;
    double sumEV = 0.0;
    double sumVV = 0.0;

    double Sxx() const { return count > 0 ? sumEE - sumE * sumE / count : 0.0; }
    double Sxy() const { return count > 0 ? sumEV - sumE * sumV / count : 0.0; }
    double Syy() const { return count > 0 ? sumVV - sumV * sumV / count : 0.0; }
};

LineSums lineSums(const Prepared& discharge, const std::vector<double>& energy) {
    LineSums sums;
    const double limit = discharge.lowAt ? kLinearShare * energy[*discharge.lowAt]
                                         : std::numeric_limits<double>::infinity();
    const std::size_t end = discharge.lowAt ? *discharge.lowAt : energy.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (!discharge.volts[i] || energy[i] > limit) {
            continue;
        }
        const double e = energy[i];
        const double v = *discharge.volts[i];
        sums.count += 1.0;
        sums.sumE += e;
        sums.sumV += v;
        sums.sumEE += e * e;
        sums.sumEV += e * v;
        sums.sumVV += v * v;
    }
    return sums;
}

struct Fit {
    double exponent = kTypicalExponent;
    double cost = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> energy;
    std::vector<LineSums> lines;
    std::optional<double> slope; // volts per full-load second
};

Fit fitAt(const std::vector<Prepared>& discharges, double exponent, double blocks) {
    Fit fit;
    fit.exponent = exponent;
    double sxx = 0.0;
    double sxy = 0.0;
    double syy = 0.0;
    std::vector<double> logSeconds;
    for (const Prepared& discharge : discharges) {
        fit.energy.push_back(drawn(discharge, exponent));
        fit.lines.push_back(lineSums(discharge, fit.energy.back()));
        sxx += fit.lines.back().Sxx();
        sxy += fit.lines.back().Sxy();
        syy += fit.lines.back().Syy();
        if (discharge.lowAt) {
            logSeconds.push_back(std::log(fit.energy.back()[*discharge.lowAt]));
        }
    }
    double cost = std::pow((exponent - kTypicalExponent) / kExponentSpread, 2.0);
    if (sxx > 0.0 && sxy < 0.0) {
        fit.slope = -sxy / sxx;
        const double spread = kVoltageSpread * blocks;
        cost += std::max(0.0, syy - sxy * sxy / sxx) / (spread * spread);
    }
    if (!logSeconds.empty()) {
        const double mean = std::accumulate(logSeconds.begin(), logSeconds.end(), 0.0) /
                            static_cast<double>(logSeconds.size());
        for (const double value : logSeconds) {
            cost += std::pow((value - mean) / kTimeSpread, 2.0);
        }
    }
    fit.cost = cost;
    return fit;
}

std::optional<Prepared> prepare(const Discharge& discharge) {
    Prepared prepared;
    prepared.started = discharge.started;
    // A file someone edited may hold anything: readings out of order, twice, without a number.
    std::vector<DischargeReading> readings = discharge.readings;
    std::stable_sort(
        readings.begin(), readings.end(),
        [](const DischargeReading& a, const DischargeReading& b) { return a.time < b.time; });
    std::erase_if(readings, [](const DischargeReading& reading) {
        return !std::isfinite(reading.loadPercent) ||
               (reading.batteryVoltage && !std::isfinite(*reading.batteryVoltage));
    });
    if (readings.empty()) {
        return std::nullopt;
    }
    double loadSum = 0.0;
    for (const DischargeReading& reading : readings) {
        prepared.seconds.push_back(
            static_cast<double>(std::max<std::int64_t>(0, reading.time - discharge.started)));
        prepared.load.push_back(loadShare(reading.loadPercent));
        prepared.volts.push_back(reading.batteryVoltage);
        loadSum += prepared.load.back();
        if (reading.batteryLow) {
            prepared.lowAt = prepared.seconds.size() - 1;
            break;
        }
    }
    prepared.meanLoad = loadSum / static_cast<double>(prepared.load.size());
    // A battery low no time after the start (at the first reading, or at readings all stamped
    // before the start) says nothing about how long it took, and its log would be -inf.
    if (prepared.lowAt && prepared.seconds[*prepared.lowAt] <= 0.0) {
        return std::nullopt;
    }
    return prepared;
}

double meanOf(const std::vector<double>& values, std::size_t from, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i) {
        sum += values[i];
    }
    return sum / static_cast<double>(count);
}

} // namespace

double BatteryLaw::SecondsToBatteryLow(double loadPercent) const {
    return fullLoadSeconds * std::pow(loadShare(loadPercent), -exponent);
}

double BatteryLaw::HealthRatio() const {
    return fullLoadSecondsNew > 0.0 ? fullLoadSeconds / fullLoadSecondsNew : 1.0;
}

std::optional<BatteryLaw> LearnBatteryLaw(std::vector<Discharge> discharges,
                                          const LearningOptions& options) {
    std::sort(discharges.begin(), discharges.end(),
              [](const Discharge& a, const Discharge& b) { return a.started < b.started; });
    const double blocks = std::max(options.nominalVolts, 1.0) / 12.0;
    std::vector<Prepared> prepared;
    std::optional<std::int64_t> previousEnd;
    for (const Discharge& discharge : discharges) {
        const bool recharged = !previousEnd || discharge.started - *previousEnd >= kRechargeSeconds;
        previousEnd = std::max(previousEnd.value_or(discharge.ended), discharge.ended);
        if (!recharged ||
            (options.batteryInstalled && discharge.started < *options.batteryInstalled)) {
            continue;
        }
        if (auto ready = prepare(discharge)) {
            prepared.push_back(std::move(*ready));
        }
    }
    if (prepared.empty()) {
        return std::nullopt;
    }

    Fit best;
    for (double exponent = kLowestExponent; exponent <= kHighestExponent + 1e-9;
         exponent += kExponentStep) {
        Fit fit = fitAt(prepared, exponent, blocks);
        if (fit.cost < best.cost) {
            best = std::move(fit);
        }
    }

    BatteryLaw law;
    law.exponent = best.exponent;
    law.discharges = static_cast<int>(prepared.size());
    law.nominalVolts = blocks * 12.0;
    std::vector<double> logSeconds;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        if (prepared[i].lowAt) {
            logSeconds.push_back(std::log(best.energy[i][*prepared[i].lowAt]));
        }
    }
    law.reachedBatteryLow = !logSeconds.empty();
    double seconds = 0.0;
    if (law.reachedBatteryLow) {
        seconds = std::exp(std::accumulate(logSeconds.begin(), logSeconds.end(), 0.0) /
                           static_cast<double>(logSeconds.size()));
    } else if (best.slope) {
        seconds = kTypicalDepthVolts * blocks / *best.slope;
    } else {
        return std::nullopt;
    }
    law.voltsPerFullLoadSecond = best.slope.value_or(0.0);
    law.depthVolts =
        best.slope && law.reachedBatteryLow ? *best.slope * seconds : kTypicalDepthVolts * blocks;

    // Each discharge's own capacity, in time order: a discharge to battery low gives it
    // directly; another one by its own voltage slope, when its line falls far enough.
    std::vector<double> capacities;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        const std::vector<double>& energy = best.energy[i];
        if (prepared[i].lowAt) {
            capacities.push_back(energy[*prepared[i].lowAt]);
            continue;
        }
        const LineSums& line = best.lines[i];
        if (line.Sxx() <= 0.0 || line.Sxy() >= 0.0) {
            continue;
        }
        const double ownSlope = -line.Sxy() / line.Sxx();
        if (ownSlope * energy.back() >= kCapacityDropVolts * blocks) {
            capacities.push_back(law.depthVolts / ownSlope);
        }
    }
    // Short outages whose voltage hardly moved tell too little for a number: a tenth of a volt
    // is the UPS's step.
    if (capacities.empty()) {
        return std::nullopt;
    }
    const std::size_t samples = std::min(kCapacitySamples, capacities.size());
    law.fullLoadSecondsNew = meanOf(capacities, 0, samples);
    law.fullLoadSeconds = meanOf(capacities, capacities.size() - samples, samples);

    // The line's start at each discharge's load gives the rest voltage and the sag.
    std::vector<std::pair<double, double>> starts; // load share, voltage at no energy drawn
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        const LineSums& line = best.lines[i];
        if (line.count > 0.0) {
            starts.emplace_back(prepared[i].meanLoad,
                                (line.sumV + law.voltsPerFullLoadSecond * line.sumE) / line.count);
        }
    }
    law.sagVolts = kTypicalSagVolts * blocks;
    if (starts.size() >= 2) {
        double meanLoad = 0.0;
        double meanVolts = 0.0;
        for (const auto& [load, volts] : starts) {
            meanLoad += load / static_cast<double>(starts.size());
            meanVolts += volts / static_cast<double>(starts.size());
        }
        double sxx = 0.0;
        double sxy = 0.0;
        for (const auto& [load, volts] : starts) {
            sxx += (load - meanLoad) * (load - meanLoad);
            sxy += (load - meanLoad) * (volts - meanVolts);
        }
        // Loads too close together tell nothing about the sag.
        if (sxx > 0.01 && sxy < 0.0) {
            law.sagVolts = -sxy / sxx;
        }
    }
    double rest = 0.0;
    for (const auto& [load, volts] : starts) {
        rest += (volts + law.sagVolts * load) / static_cast<double>(starts.size());
    }
    law.restVolts = starts.empty() ? 0.0 : rest;
    return law;
}

void OutageRuntime::Start(std::int64_t time) {
    active_ = true;
    started_ = time;
    readings_.clear();
}

void OutageRuntime::Add(const DischargeReading& reading) {
    if (!active_) {
        return;
    }
    // The same poll again takes the last one's place. An older one (the clock set back) is left
    // out: put last, it would make a step negative and give back what the battery drew.
    if (!readings_.empty() && reading.time <= readings_.back().time) {
        if (reading.time == readings_.back().time) {
            readings_.back() = reading;
        }
        return;
    }
    readings_.push_back(reading);
}

std::optional<int> OutageRuntime::SecondsLeft(const BatteryLaw& law) const {
    if (!active_ || readings_.empty() || law.fullLoadSeconds <= 0.0) {
        return std::nullopt;
    }
    const DischargeReading& last = readings_.back();
    if (last.batteryLow) {
        return 0;
    }
    // The share of the battery this outage drew up to each reading, the first reading's load
    // counted from the outage's start.
    const auto share = [&](const DischargeReading& reading) {
        return std::pow(loadShare(reading.loadPercent), law.exponent) / law.fullLoadSeconds;
    };
    std::vector<double> used(readings_.size());
    used[0] = share(readings_[0]) *
              static_cast<double>(std::max<std::int64_t>(0, readings_[0].time - started_));
    for (std::size_t i = 1; i < readings_.size(); ++i) {
        used[i] = used[i - 1] + share(readings_[i - 1]) *
                                    static_cast<double>(readings_[i].time - readings_[i - 1].time);
    }

    // The voltage under load in the outage's first minute tells what counting cannot: a
    // battery that was not full when the outage began. Later readings are left to the count,
    // as near its end a battery's voltage falls faster than any line.
    double unusedAtStart = 0.0;
    if (law.restVolts > 0.0 && law.depthVolts > 0.0) {
        double depthSum = 0.0;
        int depthCount = 0;
        for (std::size_t i = 0; i < readings_.size(); ++i) {
            if (readings_[i].time - started_ > kVoltageWindowSeconds) {
                break;
            }
            if (readings_[i].batteryVoltage) {
                const double expected =
                    law.restVolts - law.sagVolts * loadShare(readings_[i].loadPercent);
                depthSum += (expected - *readings_[i].batteryVoltage) / law.depthVolts - used[i];
                ++depthCount;
            }
        }
        if (depthCount > 0) {
            const double margin = kVoltageMargin * law.nominalVolts / 12.0 / law.depthVolts;
            unusedAtStart = std::max(0.0, depthSum / depthCount - margin);
        }
    }

    double loadSum = 0.0;
    int loadCount = 0;
    for (auto reading = readings_.rbegin();
         reading != readings_.rend() && last.time - reading->time <= kLoadWindowSeconds;
         ++reading) {
        loadSum += reading->loadPercent;
        ++loadCount;
    }
    const double load = loadSum / std::max(loadCount, 1);
    const double left =
        std::max(0.0, 1.0 - unusedAtStart - used.back()) * law.SecondsToBatteryLow(load);
    return static_cast<int>(std::lround(left));
}

std::optional<int> SecondsOnMains(const std::optional<BatteryLaw>& law, double loadPercent) {
    if (!law || law->fullLoadSeconds <= 0.0) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(law->SecondsToBatteryLow(loadPercent)));
}

void BatteryTestWatch::Start(Kind kind, std::int64_t time, std::optional<double> voltsBefore) {
    running_ = true;
    seenInProgress_ = false;
    result_ = Result{kind, time, time, voltsBefore, std::nullopt, std::nullopt};
    loadSum_ = 0.0;
    loadCount_ = 0;
}

std::optional<BatteryTestWatch::Result> BatteryTestWatch::Reading(std::int64_t time,
                                                                  std::optional<double> volts,
                                                                  std::optional<double> loadPercent,
                                                                  bool testInProgress) {
    // The short test lasts 10 s; a poll this long after the start without the flag ends it.
    constexpr std::int64_t kShortTestSeconds = 15;
    // A UPS shows a test it runs within this time.
    constexpr std::int64_t kTestShowsWithinSeconds = 30;
    if (!running_ || time < result_.started) {
        return std::nullopt;
    }
    const std::int64_t age = time - result_.started;
    const bool ended =
        seenInProgress_
            ? !testInProgress
            : !testInProgress && ((result_.kind == Kind::Short && age >= kShortTestSeconds) ||
                                  age >= kTestShowsWithinSeconds);
    if (!ended) {
        seenInProgress_ = seenInProgress_ || testInProgress;
        if (volts && (!result_.lowestVolts || *volts < *result_.lowestVolts)) {
            result_.lowestVolts = volts;
        }
        if (loadPercent) {
            loadSum_ += *loadPercent;
            ++loadCount_;
        }
        return std::nullopt;
    }
    running_ = false;
    if (!seenInProgress_ && result_.kind == Kind::UntilLow) {
        return std::nullopt;
    }
    result_.ended = time;
    if (loadCount_ > 0) {
        result_.meanLoadPercent = loadSum_ / loadCount_;
    }
    return result_;
}

std::optional<int> HealthWarningDue(double healthRatio, std::optional<int> lastWarnedPercent) {
    constexpr int kWarnBelowPercent = 80;
    constexpr int kFurtherDropPercent = 5;
    const int percent = static_cast<int>(std::lround(healthRatio * 100.0));
    if (percent >= kWarnBelowPercent) {
        return std::nullopt;
    }
    if (lastWarnedPercent && percent > *lastWarnedPercent - kFurtherDropPercent) {
        return std::nullopt;
    }
    return percent;
}

QString HealthWarningText(int percent) {
    return QStringLiteral("Battery capacity %1 % of new: consider replacing the battery")
        .arg(percent);
}

QString BatteryTestText(double voltsBefore, double lowestVolts, double loadPercent) {
    return QStringLiteral("Battery test: %1 V -> %2 V at %3 % load")
        .arg(voltsBefore, 0, 'f', 1)
        .arg(lowestVolts, 0, 'f', 1)
        .arg(std::lround(loadPercent));
}

QString TestUntilLowText(std::int64_t seconds, std::optional<double> lowestVolts) {
    const std::int64_t minutes = seconds / 60;
    QString text =
        QStringLiteral("Test until battery low: %1 min %2 s").arg(minutes).arg(seconds % 60);
    if (lowestVolts) {
        text += QStringLiteral(", lowest battery voltage %1 V").arg(*lowestVolts, 0, 'f', 1);
    }
    return text;
}

} // namespace zorvanta::power
