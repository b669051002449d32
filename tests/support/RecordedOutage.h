#pragma once

#include "Fakes.h"
#include "HistoryStore.h"
#include "UpsModel.h"

#include <QString>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace zorvanta::testing {

// Records in the history file at `path`, through the program's own store, an outage of the
// simulator's battery at `load` percent from `start` (unix seconds) until battery low, polled
// every 3 s as the program polls, and the poll after it on mains.
inline void RecordSimulatedOutage(const QString& path, std::int64_t start, int load,
                                  double fullLoadSeconds, double exponent, double speed) {
    class StepClock final : public upssim::UpsClock {
    public:
        upssim::SteadyTime now() const override { return now_; }
        void advance(std::chrono::seconds step) { now_ += step; }

    private:
        upssim::SteadyTime now_{};
    };
    SettableClock clock(start);
    history::HistoryStore store(path, clock, {});
    StepClock batteryClock;
    upssim::UpsConfig config;
    config.battery = upssim::BatteryModel{fullLoadSeconds, exponent, 0.8, 8 * 3600.0, speed, 1.1};
    upssim::UpsModel ups(config, batteryClock);
    ups.readings().loadPercent = load;
    ups.readings().mainsLost = true;
    for (std::int64_t time = start;; time += 3) {
        clock.set(time);
        history::HistoryReading reading;
        reading.time = time;
        reading.loadPercent = load;
        reading.batteryVoltage = std::round(ups.readings().batteryVoltage * 10.0) / 10.0;
        const bool low = ups.readings().batteryLow;
        reading.flags = low ? "11001001" : "10001001";
        reading.powerFail = true;
        store.Record(reading);
        if (low) {
            history::HistoryReading back;
            back.time = time + 3;
            back.loadPercent = load;
            back.batteryVoltage = 13.7;
            back.flags = "00001001";
            clock.set(time + 3);
            store.Record(back);
            return;
        }
        batteryClock.advance(std::chrono::seconds(3));
    }
}

} // namespace zorvanta::testing
