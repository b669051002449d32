// The battery's law learned from discharges of the simulator's battery, and the runtime it
// estimates, against what the simulated battery really has left.

#include "BatteryRuntime.h"
#include "RuntimeText.h"
#include "UpsModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

namespace zorvanta::power {
namespace {

using namespace std::chrono_literals;

class ManualClock final : public upssim::UpsClock {
public:
    upssim::SteadyTime now() const override { return now_; }
    void advance(std::chrono::steady_clock::duration step) { now_ += step; }
    std::int64_t unixSeconds() const {
        return 1'800'000'000 +
               std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
    }

private:
    upssim::SteadyTime now_{std::chrono::hours(1)};
};

// The simulated UPS with a battery, polled as the monitor polls it.
class SimulatedBattery {
public:
    SimulatedBattery(double fullLoadSeconds, double exponent, double nominalVolts = 12.0,
                     double spanVolts = 1.1)
        : model_(configFor(fullLoadSeconds, exponent, nominalVolts, spanVolts), clock_) {}

    // A reading as the status reply gives it: the load in whole percent, the voltage in tenths.
    DischargeReading Poll() {
        const upssim::Readings& r = model_.readings();
        return {clock_.unixSeconds(), static_cast<double>(r.loadPercent),
                std::round(r.batteryVoltage * 10.0) / 10.0, r.batteryLow};
    }

    // An outage at a steady load, polled every `poll`, until battery low or `limit`.
    Discharge Outage(int load, std::chrono::seconds limit, std::chrono::seconds poll = 3s) {
        model_.readings().loadPercent = load;
        model_.readings().mainsLost = true;
        Discharge discharge;
        discharge.started = clock_.unixSeconds();
        for (auto elapsed = 0s; elapsed <= limit; elapsed += poll) {
            discharge.readings.push_back(Poll());
            if (discharge.readings.back().batteryLow) {
                break;
            }
            clock_.advance(poll);
        }
        discharge.ended = clock_.unixSeconds();
        model_.readings().mainsLost = false;
        return discharge;
    }

    // On mains long enough to be full again.
    void Recharge() { clock_.advance(std::chrono::hours(12)); }

    upssim::UpsModel& Model() { return model_; }
    ManualClock& Clock() { return clock_; }

private:
    static upssim::UpsConfig configFor(double fullLoadSeconds, double exponent, double nominal,
                                       double spanVolts) {
        upssim::UpsConfig config;
        config.rating.batteryVoltage = nominal;
        config.battery = upssim::BatteryModel{.fullLoadSeconds = fullLoadSeconds,
                                              .peukertExponent = exponent,
                                              .sagVolts = 0.8,
                                              .rechargeSeconds = 8 * 3600.0,
                                              .speed = 1.0,
                                              .spanVolts = spanVolts};
        return config;
    }

    ManualClock clock_;
    upssim::UpsModel model_;
};

// Minute rows, as the history keeps outages older than two days: each minute's mean load and
// voltage at the middle of the minute, and battery low when any poll of the minute had it.
Discharge AsMinuteRows(const Discharge& polls) {
    Discharge minutes{polls.started, polls.ended, {}};
    for (std::size_t start = 0; start < polls.readings.size(); start += 20) {
        const std::size_t end = std::min(start + 20, polls.readings.size());
        DischargeReading row{polls.readings[start].time - polls.readings[start].time % 60 + 30, 0.0,
                             0.0, false};
        for (std::size_t i = start; i < end; ++i) {
            row.loadPercent += polls.readings[i].loadPercent / static_cast<double>(end - start);
            *row.batteryVoltage +=
                *polls.readings[i].batteryVoltage / static_cast<double>(end - start);
            row.batteryLow = row.batteryLow || polls.readings[i].batteryLow;
        }
        row.batteryVoltage = std::round(*row.batteryVoltage * 10.0) / 10.0;
        minutes.readings.push_back(row);
    }
    return minutes;
}

struct Accuracy {
    double estimate = 0.0;
    double truth = 0.0;
    double Error() const { return (estimate - truth) / truth; }
};

// 60 s into an outage at `load`: the estimate against the simulated battery's time left.
Accuracy EstimateAfterAMinute(SimulatedBattery& battery, const BatteryLaw& law, int load) {
    battery.Model().readings().loadPercent = load;
    battery.Model().readings().mainsLost = true;
    OutageRuntime outage;
    outage.Start(battery.Clock().unixSeconds());
    for (int second = 0; second <= 60; second += 3) {
        outage.Add(battery.Poll());
        if (second < 60) {
            battery.Clock().advance(3s);
        }
    }
    const auto estimate = outage.SecondsLeft(law);
    const double truth = battery.Model().batteryState().secondsToBatteryLow;
    battery.Model().readings().mainsLost = false;
    return {estimate ? static_cast<double>(*estimate) : -1.0, truth};
}

void PrintFigure(const char* history, double exponent, int loadA, int loadB, int load,
                 const Accuracy& accuracy, const BatteryLaw& law) {
    std::printf("FIGURE %-26s n=%.2f loads %2d%%+%2d%% -> %2d%%: estimate %6.0f s, truth %6.0f s,"
                " error %+5.1f %% (learned n=%.3f)\n",
                history, exponent, loadA, loadB, load, accuracy.estimate, accuracy.truth,
                accuracy.Error() * 100.0, law.exponent);
}

struct AccuracyCase {
    double exponent;
    int loadA;
    int loadB;
    int load;
};

constexpr AccuracyCase kAccuracyCases[] = {
    {1.10, 20, 80, 50}, {1.25, 20, 80, 50}, {1.40, 20, 80, 50}, {1.10, 10, 40, 25},
    {1.25, 10, 40, 25}, {1.40, 10, 40, 25}, {1.25, 30, 60, 45}, {1.40, 15, 90, 35},
};

// Two outages that ran to battery low at different loads; a third at a load between them.
TEST(BatteryRuntimeTest, TwoDischargesToBatteryLowPredictALoadBetweenWithin15Percent) {
    for (const AccuracyCase& c : kAccuracyCases) {
        SCOPED_TRACE(testing::Message() << "n " << c.exponent << " loads " << c.loadA << "/"
                                        << c.loadB << " -> " << c.load);
        SimulatedBattery battery(600.0, c.exponent);
        std::vector<Discharge> history;
        history.push_back(battery.Outage(c.loadA, 24h));
        battery.Recharge();
        history.push_back(battery.Outage(c.loadB, 24h));
        battery.Recharge();
        const auto law = LearnBatteryLaw(history, {});
        ASSERT_TRUE(law);
        EXPECT_TRUE(law->reachedBatteryLow);
        EXPECT_NEAR(law->exponent, c.exponent, 0.05);
        const Accuracy accuracy = EstimateAfterAMinute(battery, *law, c.load);
        PrintFigure("two to battery low", c.exponent, c.loadA, c.loadB, c.load, accuracy, *law);
        EXPECT_LT(std::abs(accuracy.Error()), 0.15);
    }
}

// Outages older than two days are kept as minute rows only; they teach nearly as well.
TEST(BatteryRuntimeTest, MinuteRowsOfOldOutagesPredictWithin15Percent) {
    for (const AccuracyCase& c : kAccuracyCases) {
        SCOPED_TRACE(testing::Message() << "n " << c.exponent << " loads " << c.loadA << "/"
                                        << c.loadB << " -> " << c.load);
        SimulatedBattery battery(600.0, c.exponent);
        std::vector<Discharge> history;
        history.push_back(AsMinuteRows(battery.Outage(c.loadA, 24h)));
        battery.Recharge();
        history.push_back(AsMinuteRows(battery.Outage(c.loadB, 24h)));
        battery.Recharge();
        const auto law = LearnBatteryLaw(history, {});
        ASSERT_TRUE(law);
        const Accuracy accuracy = EstimateAfterAMinute(battery, *law, c.load);
        PrintFigure("minute rows", c.exponent, c.loadA, c.loadB, c.load, accuracy, *law);
        EXPECT_LT(std::abs(accuracy.Error()), 0.15);
    }
}

// Outages that ended before battery low count with the part of the battery they used, as the
// voltage's fall tells it; the scale then rests on a typical battery's voltage span, so the
// figures are rougher. They are reported, and held to a looser bound.
TEST(BatteryRuntimeTest, OutagesEndingBeforeBatteryLowStillGiveAnEstimate) {
    for (const AccuracyCase& c : kAccuracyCases) {
        SCOPED_TRACE(testing::Message() << "n " << c.exponent << " loads " << c.loadA << "/"
                                        << c.loadB << " -> " << c.load);
        SimulatedBattery battery(600.0, c.exponent);
        const auto halfOf = [&](int load) {
            return std::chrono::seconds(
                static_cast<int>(0.5 * 600.0 * std::pow(load / 100.0, -c.exponent)));
        };
        std::vector<Discharge> history;
        history.push_back(battery.Outage(c.loadA, halfOf(c.loadA)));
        battery.Recharge();
        history.push_back(battery.Outage(c.loadB, 24h));
        battery.Recharge();
        auto law = LearnBatteryLaw(history, {});
        ASSERT_TRUE(law);
        Accuracy accuracy = EstimateAfterAMinute(battery, *law, c.load);
        PrintFigure("one partial, one to low", c.exponent, c.loadA, c.loadB, c.load, accuracy,
                    *law);
        EXPECT_LT(std::abs(accuracy.Error()), 0.15);

        battery.Recharge();
        history = {battery.Outage(c.loadA, halfOf(c.loadA))};
        battery.Recharge();
        history.push_back(battery.Outage(c.loadB, halfOf(c.loadB)));
        battery.Recharge();
        law = LearnBatteryLaw(history, {});
        ASSERT_TRUE(law);
        EXPECT_FALSE(law->reachedBatteryLow);
        accuracy = EstimateAfterAMinute(battery, *law, c.load);
        PrintFigure("two partial (half)", c.exponent, c.loadA, c.loadB, c.load, accuracy, *law);
        EXPECT_LT(std::abs(accuracy.Error()), 0.35);
    }
}

// Before any outage reached battery low the law's scale rests on a typical battery's voltage
// span: a battery whose span differs is misjudged in proportion, until one discharge reaches
// battery low and the span is learned.
TEST(BatteryRuntimeTest, TypicalVoltageSpanStandsInUntilADischargeReachesBatteryLow) {
    for (const double span : {0.9, 1.1, 1.3}) {
        SCOPED_TRACE(span);
        SimulatedBattery battery(600.0, 1.25, 12.0, span);
        const auto halfOf = [](int load) {
            return std::chrono::seconds(
                static_cast<int>(0.5 * 600.0 * std::pow(load / 100.0, -1.25)));
        };
        std::vector<Discharge> history{battery.Outage(20, halfOf(20))};
        battery.Recharge();
        history.push_back(battery.Outage(80, halfOf(80)));
        battery.Recharge();
        auto law = LearnBatteryLaw(history, {});
        ASSERT_TRUE(law);
        Accuracy accuracy = EstimateAfterAMinute(battery, *law, 50);
        std::printf("FIGURE span %.1f V, two halfway:       estimate %6.0f s, truth %6.0f s,"
                    " error %+5.1f %%\n",
                    span, accuracy.estimate, accuracy.truth, accuracy.Error() * 100.0);
        // The error follows the ratio of the typical span to this battery's.
        EXPECT_NEAR(1.0 + accuracy.Error(), 1.1 / span, 0.05);

        battery.Recharge();
        history.push_back(battery.Outage(80, 24h));
        battery.Recharge();
        law = LearnBatteryLaw(history, {});
        ASSERT_TRUE(law);
        accuracy = EstimateAfterAMinute(battery, *law, 50);
        std::printf("FIGURE span %.1f V, and one to low:    estimate %6.0f s, truth %6.0f s,"
                    " error %+5.1f %%\n",
                    span, accuracy.estimate, accuracy.truth, accuracy.Error() * 100.0);
        EXPECT_LT(std::abs(accuracy.Error()), 0.05);
    }
}

// Nothing learned from nothing: no outage, an outage without readings, short ones whose voltage
// hardly moved.
TEST(BatteryRuntimeTest, NoLawWithoutADischargeThatTeaches) {
    EXPECT_FALSE(LearnBatteryLaw({}, {}));
    EXPECT_FALSE(LearnBatteryLaw({Discharge{100, 200, {}}}, {}));
    SimulatedBattery battery(600.0, 1.25);
    EXPECT_FALSE(LearnBatteryLaw({battery.Outage(30, 6s)}, {}));
    battery.Recharge();
    // Two minutes at 30 %: the voltage falls by a step or two of the UPS's tenths.
    EXPECT_FALSE(LearnBatteryLaw({battery.Outage(30, 120s)}, {}));
    EXPECT_FALSE(SecondsOnMains(std::nullopt, 30.0));
}

// Readings as a damaged or hand-edited file may hold them: out of order, repeated, without a
// voltage, at no load, not finite; whatever is learned is a finite law, and the estimate too.
TEST(BatteryRuntimeTest, MessyReadingsGiveAFiniteLawOrNone) {
    SimulatedBattery battery(600.0, 1.25);
    Discharge good = battery.Outage(40, 24h);
    battery.Recharge();
    Discharge messy = battery.Outage(70, 24h);
    std::reverse(messy.readings.begin(), messy.readings.end());
    messy.readings.push_back(messy.readings.front());
    messy.readings[3].batteryVoltage.reset();
    messy.readings[5].loadPercent = 0.0;
    messy.readings[7].batteryVoltage = std::numeric_limits<double>::quiet_NaN();
    messy.readings[9].loadPercent = std::numeric_limits<double>::infinity();
    Discharge lowAtOnce{
        messy.started + 86400, messy.started + 86401, {{messy.started + 86400, 50.0, 10.5, true}}};
    // Battery low after readings all stamped before the outage's start: no time drawn at all.
    const std::int64_t early = messy.started + 2 * 86400;
    Discharge lowBeforeStart{
        early, early + 1, {{early - 20, 50.0, 12.4, false}, {early - 10, 50.0, 10.5, true}}};
    const auto law = LearnBatteryLaw({good, messy, lowAtOnce, lowBeforeStart}, {});
    ASSERT_TRUE(law);
    EXPECT_TRUE(std::isfinite(law->fullLoadSeconds));
    EXPECT_TRUE(std::isfinite(law->exponent));
    EXPECT_TRUE(std::isfinite(law->HealthRatio()));
    EXPECT_NEAR(law->SecondsToBatteryLow(50.0), 600.0 * std::pow(0.5, -1.25), 60.0);

    const Discharge flat{0, 100, {{0, 30.0, 12.5, false}, {50, 30.0, 12.5, false}}};
    EXPECT_FALSE(LearnBatteryLaw({flat}, {})) << "a voltage that did not move teaches nothing";
    OutageRuntime outage;
    outage.Start(1000);
    outage.Add({990, 0.0, std::nullopt, false}); // before the start, at no load
    const auto left = outage.SecondsLeft(*law);
    ASSERT_TRUE(left);
    EXPECT_GT(*left, 0);
}

// An outage that begins before the battery has filled again, or before the battery was
// installed, is not learned from; during an outage on a battery that was not full, the voltage
// under load pulls the estimate down to what is left.
TEST(BatteryRuntimeTest, BatteryNotFullAtTheStartIsToldByItsVoltage) {
    SimulatedBattery battery(600.0, 1.25);
    std::vector<Discharge> history;
    history.push_back(battery.Outage(20, 24h));
    battery.Recharge();
    history.push_back(battery.Outage(80, 24h));
    battery.Recharge();
    const auto law = LearnBatteryLaw(history, {});
    ASSERT_TRUE(law);

    // An hour after an outage to battery low the battery is far from full.
    battery.Model().setBatteryDepth(1.0);
    battery.Clock().advance(1h);
    history[1].ended = battery.Clock().unixSeconds() - 3600;
    Discharge early = battery.Outage(40, 120s);
    const auto withEarly = LearnBatteryLaw({history[0], history[1], early}, {});
    ASSERT_TRUE(withEarly);
    EXPECT_EQ(withEarly->discharges, 2);
    const auto installedLater = LearnBatteryLaw(
        history, LearningOptions{.nominalVolts = 12.0, .batteryInstalled = history[1].started});
    ASSERT_TRUE(installedLater);
    EXPECT_EQ(installedLater->discharges, 1);

    battery.Model().setBatteryDepth(0.5);
    const Accuracy accuracy = EstimateAfterAMinute(battery, *law, 50);
    EXPECT_LT(std::abs(accuracy.Error()), 0.25)
        << accuracy.estimate << " s against " << accuracy.truth << " s";
    // Counting alone would have said nearly twice as much.
    EXPECT_LT(accuracy.estimate, 0.75 * law->SecondsToBatteryLow(50));
}

// A 24 V battery's voltages are twice a 12 V one's; the law learns the same times.
TEST(BatteryRuntimeTest, NominalVoltageScalesTheVoltagesOnly) {
    SimulatedBattery battery(900.0, 1.3, 24.0);
    std::vector<Discharge> history;
    history.push_back(battery.Outage(25, 24h));
    battery.Recharge();
    history.push_back(battery.Outage(70, 24h));
    battery.Recharge();
    const auto law = LearnBatteryLaw(
        history, LearningOptions{.nominalVolts = 24.0, .batteryInstalled = std::nullopt});
    ASSERT_TRUE(law);
    EXPECT_NEAR(law->fullLoadSeconds, 900.0, 30.0);
    EXPECT_NEAR(law->restVolts, 2 * 12.9, 0.5);
    const Accuracy accuracy = EstimateAfterAMinute(battery, *law, 45);
    EXPECT_LT(std::abs(accuracy.Error()), 0.15);
}

// The estimate during an outage falls as the battery empties and is 0 at battery low; on
// mains it is the full battery's time at the present load.
TEST(BatteryRuntimeTest, EstimateFollowsTheOutageToBatteryLow) {
    SimulatedBattery battery(600.0, 1.25);
    std::vector<Discharge> history{battery.Outage(20, 24h)};
    battery.Recharge();
    history.push_back(battery.Outage(80, 24h));
    battery.Recharge();
    const auto law = LearnBatteryLaw(history, {});
    ASSERT_TRUE(law);
    EXPECT_NEAR(*SecondsOnMains(law, 50.0), 600.0 * std::pow(0.5, -1.25), 40.0);

    battery.Model().readings().loadPercent = 50;
    battery.Model().readings().mainsLost = true;
    OutageRuntime outage;
    EXPECT_FALSE(outage.SecondsLeft(*law));
    outage.Start(battery.Clock().unixSeconds());
    std::optional<int> previous;
    for (int step = 0; step < 2000; ++step) {
        const DischargeReading reading = battery.Poll();
        outage.Add(reading);
        const auto left = outage.SecondsLeft(*law);
        ASSERT_TRUE(left);
        if (reading.batteryLow) {
            EXPECT_EQ(*left, 0);
            break;
        }
        if (previous) {
            EXPECT_LE(*left, *previous + 3);
        }
        const double truth = battery.Model().batteryState().secondsToBatteryLow;
        // Never far off, and near the end within a minute.
        EXPECT_LT(std::abs(*left - truth), std::max(60.0, 0.15 * truth)) << "step " << step;
        previous = left;
        battery.Clock().advance(3s);
    }
    EXPECT_TRUE(battery.Model().readings().batteryLow);
}

// A poll taken again replaces the last reading; one older than the last (the clock set back)
// changes nothing, as it would otherwise give back part of what the battery drew.
TEST(BatteryRuntimeTest, OutageTakesAPollAgainInPlaceAndLeavesOutAnOlderOne) {
    // 600 s at full load, a second at 50 % counting half a second.
    const BatteryLaw law{.fullLoadSeconds = 600.0, .exponent = 1.0};
    OutageRuntime outage;
    outage.Start(0);
    outage.Add({0, 100.0, std::nullopt, false});
    outage.Add({100, 100.0, std::nullopt, false});
    outage.Add({200, 100.0, std::nullopt, false});
    EXPECT_EQ(outage.SecondsLeft(law), 400);
    outage.Add({150, 100.0, std::nullopt, false});
    EXPECT_EQ(outage.SecondsLeft(law), 400);
    outage.Add({200, 50.0, std::nullopt, false});
    EXPECT_EQ(outage.SecondsLeft(law), 800)
        << "the last load alone, not a mean with the one before";
    outage.Add({230, 50.0, std::nullopt, false});
    EXPECT_EQ(outage.SecondsLeft(law), 770);
}

// The capacity now against the first discharges': an aged battery shows its share, and the
// warning comes below 80 %, then again at each further 5 %.
TEST(BatteryRuntimeTest, HealthComparesTheLatestDischargesWithTheFirst) {
    SimulatedBattery fresh(600.0, 1.25);
    std::vector<Discharge> history{fresh.Outage(30, 24h)};
    fresh.Recharge();
    history.push_back(fresh.Outage(60, 24h));
    const auto newLaw = LearnBatteryLaw(history, {});
    ASSERT_TRUE(newLaw);
    EXPECT_NEAR(newLaw->HealthRatio(), 1.0, 0.03);

    // The same battery a year on: three quarters of its capacity.
    SimulatedBattery aged(450.0, 1.25);
    aged.Clock().advance(std::chrono::hours(24 * 365));
    history.push_back(aged.Outage(30, 24h));
    aged.Recharge();
    history.push_back(aged.Outage(60, 24h));
    const auto agedLaw = LearnBatteryLaw(history, {});
    ASSERT_TRUE(agedLaw);
    EXPECT_NEAR(agedLaw->HealthRatio(), 0.75, 0.03);
    EXPECT_NEAR(agedLaw->fullLoadSeconds, 450.0, 20.0);

    struct Case {
        double ratio;
        std::optional<int> lastWarned;
        std::optional<int> due;
    };
    for (const Case& c : {Case{0.80, std::nullopt, std::nullopt}, Case{0.794, std::nullopt, 79},
                          Case{0.74, std::nullopt, 74}, Case{0.70, 74, std::nullopt},
                          Case{0.69, 74, 69}, Case{0.50, 69, 50}, Case{0.76, 79, std::nullopt}}) {
        SCOPED_TRACE(c.ratio);
        EXPECT_EQ(HealthWarningDue(c.ratio, c.lastWarned), c.due);
    }
    EXPECT_EQ(HealthWarningText(74),
              QStringLiteral("Battery capacity 74 % of new: consider replacing the battery"));
}

TEST(BatteryRuntimeTest, TextsOfRuntimeAndTests) {
    EXPECT_EQ(monitoring::RuntimeText(45), QStringLiteral("45 s"));
    EXPECT_EQ(monitoring::RuntimeText(60), QStringLiteral("1 min"));
    EXPECT_EQ(monitoring::RuntimeText(1380), QStringLiteral("23 min"));
    EXPECT_EQ(monitoring::RuntimeText(3900), QStringLiteral("1 h 05 min"));
    EXPECT_EQ(BatteryTestText(13.6, 12.9, 30.0),
              QStringLiteral("Battery test: 13.6 V -> 12.9 V at 30 % load"));
    EXPECT_EQ(TestUntilLowText(1290, 10.84),
              QStringLiteral("Test until battery low: 21 min 30 s, lowest battery voltage 10.8 V"));
}

} // namespace
} // namespace zorvanta::power
