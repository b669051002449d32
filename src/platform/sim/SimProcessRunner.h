#pragma once

#include "ProcessRunner.h"

#include <QStringList>
#include <functional>

namespace zorvanta::platform {

// Starts nothing: it notes each path and plays the program's run with a hook, which may keep
// the event loop busy as a real wait would. Paths listed in missing cannot be started.
class SimProcessRunner final : public ProcessRunner {
public:
    bool RunAndWait(const QString& path, QString& error) override;

    QStringList started;
    QStringList missing;
    // Runs in place of the program, after it was noted in started.
    std::function<void(const QString& path)> whileRunning;
};

} // namespace zorvanta::platform
