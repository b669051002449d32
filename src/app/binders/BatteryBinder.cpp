/*
 * Turns stored discharges and live polls into a runtime and a health figure. learn reads the
 * history on a worker thread and queues the result back to learned, which keeps the law and may
 * warn; SnapshotPublished feeds the running test and outage, and starts new learnings. Both paths
 * end in show, which writes the labels and publishes the estimates. The law, the outage and the
 * last readings are touched only on this object's thread, so they need no lock.
 */
#include "BatteryBinder.h"

#include "MainForm.h"
#include "ReplyFormats.h"
#include "RuntimeText.h"

#include <QLabel>
#include <QLineEdit>
#include <cmath>

namespace zorvanta::app {

namespace {

// Gives no value for text that is not a number, and also for infinity or NaN, so callers need to
// check only for a missing value.
std::optional<double> numberOf(const QString& text) {
    const auto number = monitoring::ReadNumber(text.trimmed().toStdString());
    if (!number || !std::isfinite(static_cast<double>(*number))) {
        return std::nullopt;
    }
    return static_cast<double>(*number);
}

// A missing flag string, or one too short to reach the position, counts as not set: position 1 of
// "01" is set, position 1 of "0" is not.
bool flagSet(const std::optional<std::string>& flags, std::size_t position) {
    return flags && flags->size() > position && (*flags)[position] == '1';
}

std::vector<power::Discharge> dischargesOf(const std::vector<history::DischargeRecord>& records) {
    std::vector<power::Discharge> discharges;
    for (const history::DischargeRecord& record : records) {
        power::Discharge discharge{record.started, record.ended, {}};
        for (const history::HistoryReading& reading : record.readings) {
            // A reading without the load says nothing about what the battery gave.
            if (reading.loadPercent) {
                discharge.readings.push_back({reading.time,
                                              static_cast<double>(*reading.loadPercent),
                                              reading.batteryVoltage, flagSet(reading.flags, 1)});
            }
        }
        // A discharge is passed on even when none of its readings had a load; its list of readings
        // is then empty.
        discharges.push_back(std::move(discharge));
    }
    return discharges;
}

} // namespace

BatteryBinder::BatteryBinder(TMainForm& form, history::HistoryStore& history,
                             monitoring::SnapshotStore& snapshots, const platform::Clock& clock,
                             BatteryOutlets outlets, QObject* parent)
    : QObject(parent), form_(form), history_(history), snapshots_(snapshots), clock_(clock),
      outlets_(std::move(outlets)) {}

BatteryBinder::~BatteryBinder() {
    // The worker uses this object and the history, so it must end first; destroying a joinable
    // std::thread would also terminate the program. A result still queued for this object is
    // discarded by Qt.
    if (learner_.joinable()) {
        learner_.join();
    }
}

void BatteryBinder::Attach() {
    // editingFinished comes on Enter or when the field loses focus, so a half-typed date does not
    // start a learning.
    connect(form_.BatteryInstalledE, &QLineEdit::editingFinished, this, [this] { learn(); });
    learn();
}

std::optional<std::int64_t> BatteryBinder::batteryInstalled() const {
    // Expects an ISO date such as 2024-03-15 and gives local midnight of that day in epoch
    // seconds. An empty or invalid field means no known installation date.
    const QDate date = QDate::fromString(form_.BatteryInstalledE->text().trimmed(), Qt::ISODate);
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date.startOfDay().toSecsSinceEpoch();
}

void BatteryBinder::learn() {
    // One learning runs at a time. Requests that arrive meanwhile only set a flag, so three of
    // them lead to one further run, started by learned with the voltage and date of that moment.
    if (learning_) {
        learnAgain_ = true;
        return;
    }
    learning_ = true;
    // A thread that has finished is still joinable, and assigning over it would terminate the
    // program. It has already posted its result by now, so the wait is short.
    if (learner_.joinable()) {
        learner_.join();
    }
    // The options are gathered here and copied into the thread, because the installation date
    // comes from a widget, which the worker must not touch.
    const power::LearningOptions options{nominalVolts_, batteryInstalled()};
    // The history's queries run here, off the window's thread: a year of outages takes a
    // moment to read.
    learner_ = std::thread([this, options] {
        auto law = power::LearnBatteryLaw(dischargesOf(history_.Discharges()), options);
        const std::optional<int> lastWarning = history_.LastHealthWarning();
        // The queued call carries copies of the results and runs learned in this object's thread,
        // where the form may be used.
        QMetaObject::invokeMethod(
            this, [this, law, lastWarning] { learned(law, lastWarning); }, Qt::QueuedConnection);
    });
}

void BatteryBinder::learned(std::optional<power::BatteryLaw> law, std::optional<int> lastWarning) {
    learning_ = false;
    law_ = std::move(law);
    if (law_) {
        // The last recorded warning takes part in the decision; recording this one below lets the
        // next learning see it.
        if (const auto percent = power::HealthWarningDue(law_->HealthRatio(), lastWarning)) {
            const QString text = power::HealthWarningText(*percent);
            const QDateTime now = clock_.now();
            outlets_.log(text);
            form_.ShowBalloon(QStringLiteral("Battery"), text, QSystemTrayIcon::Warning);
            outlets_.warningNotice(text, now);
            history_.RecordHealthWarning(now.toSecsSinceEpoch(), *percent);
        }
    }
    show();
    // The flag is cleared before learn is called, as requests made during the new run must be able
    // to set it again. Learned is emitted for the run that ended even though another has started.
    if (learnAgain_) {
        learnAgain_ = false;
        learn();
    }
    emit Learned();
}

void BatteryBinder::SnapshotPublished(const monitoring::ReadingsSnapshot& snapshot) {
    // A nominal voltage of zero or less is ignored. Starting from 12, a first report of 24 starts
    // a learning, and further reports of 24 do not.
    if (snapshot.NominalBatteryVoltage > 0.0 && snapshot.NominalBatteryVoltage != nominalVolts_) {
        nominalVolts_ = snapshot.NominalBatteryVoltage;
        learn();
    }
    // A snapshot published again for a switch brings the same reading: taking it twice
    // changes nothing.
    if (!snapshot.LastPollSucceeded || snapshot.NotAnswering || !snapshot.ReadingTime.isValid()) {
        return;
    }
    const monitoring::UpsReadings& readings = snapshot.Readings;
    const std::int64_t time = snapshot.ReadingTime.toSecsSinceEpoch();
    const std::optional<double> volts = numberOf(readings.BatteryVoltage);
    // This field serves as the load in percent for the test, the outage and the estimate on mains.
    const std::optional<double> load = numberOf(readings.OutputCurrent);

    if (test_.Running()) {
        const bool testInProgress = readings.StatusFlags[5];
        if (const auto result = test_.Reading(time, volts, load, testInProgress)) {
            using Kind = power::BatteryTestWatch::Kind;
            const bool untilLow = result->kind == Kind::UntilLow;
            if (untilLow) {
                // A short test is logged only when both voltages are known, but it is recorded
                // below in either case, with the missing values left empty.
                outlets_.log(
                    power::TestUntilLowText(result->ended - result->started, result->lowestVolts));
            } else if (result->voltsBefore && result->lowestVolts) {
                outlets_.log(power::BatteryTestText(*result->voltsBefore, *result->lowestVolts,
                                                    result->meanLoadPercent.value_or(0.0)));
            }
            // The test's polls are in the file before it is learned from.
            history_.Flush();
            history_.RecordBatteryTest(
                {result->started, result->ended,
                 untilLow ? history::kBatteryTestUntilLow : history::kShortBatteryTest,
                 result->voltsBefore, result->lowestVolts, result->meanLoadPercent});
            if (untilLow) {
                learn();
            }
        }
    }

    if (readings.PowerFail()) {
        if (!outage_.Active()) {
            outage_.Start(time);
        }
        // A poll without a load adds nothing to the outage, while a missing voltage is passed on
        // as missing.
        if (load) {
            outage_.Add({time, *load, volts, readings.BatteryLow()});
        }
    } else if (outage_.Active()) {
        // The history has kept the outage by now: learn from it too.
        outage_.Stop();
        learn();
    }
    // Stored after the test was handled, so TestStarted finds the voltage of the last successful
    // poll as the one before the test; it may be missing.
    lastVolts_ = volts;
    lastLoad_ = load;
    show();
}

void BatteryBinder::TestStarted(power::BatteryTestWatch::Kind kind) {
    test_.Start(kind, clock_.now().toSecsSinceEpoch(), lastVolts_);
}

void BatteryBinder::show() {
    // During an outage the estimate follows the outage itself, otherwise it comes from the last
    // load. With a law but no estimate the label shows "..."; without a law it shows the learning
    // text.
    runtime_.reset();
    if (law_) {
        runtime_ = outage_.Active() ? outage_.SecondsLeft(*law_)
                   : lastLoad_      ? power::SecondsOnMains(law_, *lastLoad_)
                                    : std::nullopt;
    }
    const QString runtimeText = runtime_ ? monitoring::RuntimeText(*runtime_)
                                : law_   ? QStringLiteral("...")
                                         : QString::fromLatin1(monitoring::kRuntimeLearningText);
    form_.RuntimeL->setText(runtimeText);
    std::optional<double> health;
    if (law_) {
        health = law_->HealthRatio();
        // The ratio is shown as a whole percentage: 0.874 gives 87. The snapshot gets the
        // unrounded ratio.
        form_.BatteryHealthL->setText(QString::number(std::lround(*health * 100.0)));
    } else {
        form_.BatteryHealthL->setText(QStringLiteral("..."));
    }
    snapshots_.PublishBatteryEstimates(runtime_, health);
}

} // namespace zorvanta::app
