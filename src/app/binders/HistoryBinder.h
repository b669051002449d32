#pragma once

#include "HistoryStore.h"
#include "PowerFailPolicy.h"
#include "ReadingsSnapshot.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace zorvanta::app {

// $XDG_DATA_HOME/Tallorick/Zorvanta/history.sqlite3
QString DefaultHistoryFile();

// Feeds the history file: each evaluated poll as the readings snapshot publishes it, and the
// power-fail sequence's action before the sequence carries it out. Main thread only.
class HistoryBinder {
public:
    HistoryBinder(const QString& path, const platform::Clock& clock,
                  history::HistoryStore::LogLine log);

    // A snapshot is published after each evaluation and after changes of switches and links;
    // only a poll not kept yet is recorded.
    void SnapshotPublished(const monitoring::ReadingsSnapshot& snapshot);
    // The sequence is about to run the program, or to send the UPS command and take the
    // system step.
    void ActionAboutToRun(const power::ActionPlan& plan);
    // Publishes the outage totals into snapshots now and whenever they may have changed: at
    // the start and the end of an outage, at each publish while one lasts, and when the file
    // opens or fails. The file is asked on this thread, so that no reader of the snapshot
    // waits on it.
    void PublishTotalsTo(monitoring::SnapshotStore& snapshots);

    history::HistoryStore& Store() { return store_; }

private:
    void publishTotals();

    history::HistoryStore store_;
    QDateTime lastReadingTime_;
    // The last reading kept, or the sequence's action, left an outage in progress.
    bool outageInProgress_ = false;
    bool totalsFromOpenFile_ = false;
    monitoring::SnapshotStore* totalsTarget_ = nullptr;
    std::optional<monitoring::OutageTotals> lastPublished_;
    int filesSetAside_ = 0;
};

} // namespace zorvanta::app
