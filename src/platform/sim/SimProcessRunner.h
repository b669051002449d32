#pragma once

#include "ProcessRunner.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <vector>

namespace zorvanta::platform {

// Starts nothing: it notes each path, and the program ends at the next turn of the event loop,
// or, with keepRunning, when EndRunning is called. Paths listed in missing cannot be started.
class SimProcessRunner final : public ProcessRunner {
public:
    bool Start(const QString& path, std::function<void()> ended, QString& error) override;

    // The programs still running end now.
    void EndRunning();
    int Running() const { return static_cast<int>(running_.size()); }

    QStringList started;
    QStringList missing;
    bool keepRunning = false;

private:
    std::vector<std::function<void()>> running_;
    // Goes with the runner, and with it an end still due at the next turn of the event loop.
    QObject context_;
};

} // namespace zorvanta::platform
