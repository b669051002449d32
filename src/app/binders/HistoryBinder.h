#pragma once

#include "HistoryStore.h"
#include "PowerFailPolicy.h"
#include "ReadingsSnapshot.h"

#include <QDateTime>
#include <QString>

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

    history::HistoryStore& Store() { return store_; }

private:
    history::HistoryStore store_;
    QDateTime lastReadingTime_;
};

} // namespace zorvanta::app
