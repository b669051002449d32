#include "HistoryBinder.h"

#include "SnapshotReading.h"

#include <QStandardPaths>
#include <algorithm>

namespace zorvanta::app {

QString DefaultHistoryFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tallorick/Zorvanta/history.sqlite3");
}

HistoryBinder::HistoryBinder(const QString& path, const platform::Clock& clock,
                             history::HistoryStore::LogLine log)
    : store_(path, clock, std::move(log)) {}

void HistoryBinder::SnapshotPublished(const monitoring::ReadingsSnapshot& snapshot) {
    // The reading that ends an outage clears the flag, yet the final totals must still go out, so
    // the old value is kept for the test below.
    const bool outageBefore = outageInProgress_;
    if (snapshot.ReadingTime != lastReadingTime_) {
        if (const auto reading = history::ReadingFromSnapshot(snapshot)) {
            // Set only once a reading was obtained: a snapshot that yields none does not block a
            // later one with the same ReadingTime.
            lastReadingTime_ = snapshot.ReadingTime;
            store_.Record(*reading);
            outageInProgress_ = reading->powerFail;
        }
    }
    // A file that was set aside or could not be opened changes the totals too.
    if (outageBefore || outageInProgress_ || store_.IsOpen() != totalsFromOpenFile_) {
        publishTotals();
    }
}

void HistoryBinder::ActionAboutToRun(const power::ActionPlan& plan) {
    using Step = power::ActionPlan::SystemStep;
    switch (plan.systemStep) {
    case Step::Shutdown:
        store_.RecordAction(history::OutageAction::Shutdown);
        break;
    case Step::Hibernate:
        store_.RecordAction(history::OutageAction::Hibernate);
        break;
    case Step::Suspend:
        store_.RecordAction(history::OutageAction::Suspend);
        break;
    case Step::None:
        // A plan without a system step or program leaves no record and does not mark an outage.
        if (!plan.runProgram) {
            return;
        }
        store_.RecordAction(history::OutageAction::Program);
        break;
    }
    outageInProgress_ = true;
    publishTotals();
}

void HistoryBinder::PublishTotalsTo(monitoring::SnapshotStore& snapshots) {
    totalsTarget_ = &snapshots;
    publishTotals();
}

void HistoryBinder::publishTotals() {
    if (totalsTarget_ == nullptr) {
        return;
    }
    std::optional<monitoring::OutageTotals> published;
    totalsFromOpenFile_ = store_.IsOpen();
    if (const auto totals = store_.Totals()) {
        published = monitoring::OutageTotals{totals->count, totals->onBatterySeconds};
        // While an outage lasts its time runs to the clock's now; its end is the time of the
        // reading that saw the mains back, which may be a moment earlier. A counter must not
        // go back for that, or a scraper takes it for a reset. A new file (fewer outages) is a
        // real reset.
        if (lastPublished_ && published->Count >= lastPublished_->Count) {
            published->OnBatterySeconds =
                std::max(published->OnBatterySeconds, lastPublished_->OnBatterySeconds);
        }
    }
    // A file that cannot be written for a while keeps its counts: they go on when it works
    // again, and a counter that vanished and came back would read as a reset.
    // A file set aside is a real reset.
    const int setAside = store_.FilesSetAside();
    if (!published && lastPublished_ && setAside == filesSetAside_) {
        return;
    }
    filesSetAside_ = setAside;
    lastPublished_ = published;
    totalsTarget_->PublishOutageTotals(published);
}

} // namespace zorvanta::app
