#include "HistoryBinder.h"

#include "SnapshotReading.h"

#include <QStandardPaths>

namespace zorvanta::app {

QString DefaultHistoryFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tallorick/Zorvanta/history.sqlite3");
}

HistoryBinder::HistoryBinder(const QString& path, const platform::Clock& clock,
                             history::HistoryStore::LogLine log)
    : store_(path, clock, std::move(log)) {}

void HistoryBinder::SnapshotPublished(const monitoring::ReadingsSnapshot& snapshot) {
    if (snapshot.ReadingTime == lastReadingTime_) {
        return;
    }
    if (const auto reading = history::ReadingFromSnapshot(snapshot)) {
        lastReadingTime_ = snapshot.ReadingTime;
        store_.Record(*reading);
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
        if (plan.runProgram) {
            store_.RecordAction(history::OutageAction::Program);
        }
        break;
    }
}

} // namespace zorvanta::app
