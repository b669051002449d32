#pragma once

#include "BatteryRuntime.h"
#include "Clock.h"
#include "HistoryStore.h"
#include "ReadingsSnapshot.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <thread>

namespace zorvanta::app {

class TMainForm;

// Where the battery's warnings and results go beyond the window: the log, and the event
// notices by e-mail and LAN message.
struct BatteryOutlets {
    std::function<void(const QString& text)> log;
    std::function<void(const QString& text, const QDateTime& eventTime)> warningNotice;
};

// The battery's learned runtime and health. It learns the law from the discharges in the
// history on a thread of its own (at start, after each outage, after a test until battery low,
// when the nominal voltage or the installation date changes), follows the outage in progress
// poll by poll, and shows the estimate in the window and the tray and publishes it in the
// snapshot. It also follows the battery tests to their end and logs and keeps their results.
// Main thread only, apart from its learning.
class BatteryBinder : public QObject {
    Q_OBJECT

public:
    BatteryBinder(TMainForm& form, history::HistoryStore& history,
                  monitoring::SnapshotStore& snapshots, const platform::Clock& clock,
                  BatteryOutlets outlets, QObject* parent = nullptr);
    ~BatteryBinder() override;

    // Learns from the history for the first time and follows the installation date.
    void Attach();
    // Each published snapshot, after the history has kept it.
    void SnapshotPublished(const monitoring::ReadingsSnapshot& snapshot);
    // The UPS has taken a battery test command.
    void TestStarted(power::BatteryTestWatch::Kind kind);

    const std::optional<power::BatteryLaw>& Law() const { return law_; }
    std::optional<int> RuntimeSeconds() const { return runtime_; }

signals:
    // A learning has ended (whether or not it learned anything).
    void Learned();

private:
    void learn();
    void learned(std::optional<power::BatteryLaw> law, std::optional<int> lastWarning);
    void show();
    std::optional<std::int64_t> batteryInstalled() const;

    TMainForm& form_;
    history::HistoryStore& history_;
    monitoring::SnapshotStore& snapshots_;
    const platform::Clock& clock_;
    BatteryOutlets outlets_;
    std::thread learner_;
    bool learning_ = false;
    bool learnAgain_ = false;
    // Learned with until the UPS reports its own: a 12 V UPS does not learn again.
    double nominalVolts_ = 12.0;
    std::optional<power::BatteryLaw> law_;
    power::OutageRuntime outage_;
    power::BatteryTestWatch test_;
    std::optional<double> lastVolts_;
    std::optional<double> lastLoad_;
    std::optional<int> runtime_;
};

} // namespace zorvanta::app
